#!/usr/bin/env python3
"""Turn a module's export table into its .def file, its linker version script and the
name/ordinal table of the hosted loader.

usage: gen_exports.py TABLE DLLNAME OUTPREFIX
       gen_exports.py --check TABLE MODULE NM
The second form checks a built hosted module: every symbol of its table must be in its dynamic
symbol table, which catches an export listed but not declared __declspec(dllexport) (hidden
visibility keeps such a symbol inside whatever the version script says).
"""
import re
import subprocess
import sys


def parse(path):
    rows, seen_names, seen_ords = [], set(), set()
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            # NAME @ORD, or NAME=SYMBOL @ORD where the exported name is not a C identifier
            # (a decorated name); the module then defines SYMBOL.
            m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_@]*)(?:=([A-Za-z_][A-Za-z0-9_]*))?\s+@(\d+)",
                             line)
            if not m:
                sys.exit(f"{path}:{lineno}: expected 'NAME[=SYMBOL] @ORDINAL'")
            name, symbol, ordinal = m.group(1), m.group(2) or m.group(1), int(m.group(3))
            if not 1 <= ordinal <= 65535:
                sys.exit(f"{path}:{lineno}: ordinal {ordinal} out of range")
            if name in seen_names or ordinal in seen_ords:
                sys.exit(f"{path}:{lineno}: duplicate name or ordinal")
            seen_names.add(name)
            seen_ords.add(ordinal)
            rows.append((name, symbol, ordinal))
    return rows


def check(table, module, nm):
    rows = parse(table)
    out = subprocess.run([nm, "-D", "--defined-only", module], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{module}: {nm} failed: {out.stderr.strip()}")
    defined = set()
    for line in out.stdout.splitlines():
        if line.strip():
            name = line.split()[-1]
            defined.update((name, name.split("@@")[0]))
    missing = [symbol for _, symbol, _ in rows if symbol not in defined]
    if missing:
        sys.exit(f"{module}: listed in {table} but not exported: {', '.join(missing)} "
                 "(declare them __declspec(dllexport))")


def main():
    if sys.argv[1:2] == ["--check"]:
        check(*sys.argv[2:5])
        return
    table, dllname, out = sys.argv[1:4]
    rows = parse(table)
    with open(out + ".def", "w", newline="\r\n") as f:
        f.write(f"LIBRARY \"{dllname}\"\nEXPORTS\n")
        for name, symbol, ordinal in rows:
            alias = "" if symbol == name else f"={symbol}"
            f.write(f"    {name}{alias} @{ordinal}\n")
    with open(out + ".map", "w") as f:
        f.write("{\n  global:\n")
        for _, symbol, _ in rows:
            f.write(f"    {symbol};\n")
        f.write("    QxHostExportTable;\n    QxHostExportCount;\n    QxHostDllMain;\n")
        f.write("  local: *;\n};\n")
    with open(out + "_table.cpp", "w") as f:
        f.write("// Generated from the module's export table: names and ordinals for the loader.\n")
        f.write("#include <windows.h>\n")
        f.write("struct QxHostExport { const char* name; const char* symbol; unsigned short ordinal; };\n")
        f.write('extern "C" __attribute__((visibility("default"))) const QxHostExport '
                "QxHostExportTable[] = {\n")
        for name, symbol, ordinal in rows:
            f.write(f'    {{"{name}", "{symbol}", {ordinal}}},\n')
        if not rows:
            f.write("    {nullptr, nullptr, 0},\n")
        f.write("};\n")
        f.write('extern "C" __attribute__((visibility("default"))) const unsigned '
                f"QxHostExportCount = {len(rows)};\n")
        # The loader's entry point: DllMain need not be exported, as on Windows, where the
        # image header names it; a weak reference finds it when the module has one.
        # Declared with the exact Windows signature: a call through a pointer of another
        # function type is undefined behaviour (and the sanitizers say so).
        f.write('extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) __attribute__((weak));\n')
        f.write('extern "C" __attribute__((visibility("default"))) '
                "BOOL (WINAPI *const QxHostDllMain)(HINSTANCE, DWORD, LPVOID) = &DllMain;\n")


if __name__ == "__main__":
    main()
