// Global atoms (kernel32): GlobalAddAtomA, GlobalFindAtomA, GlobalDeleteAtom and
// GlobalGetAtomNameA over the machine's table in "atoms.txt".
//
// One line per string atom: four hexadecimal digits of the atom, its reference count and the
// name as first added ("C000 1 ONE INSTALLED"). Integer atoms ("#1234" or MAKEINTATOM) are not
// stored: they are their own value, as on Windows.
#include "atoms.h"

#include "machine/machine.h"
#include "remote.h"
#include "server/client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qxhost {
namespace {

constexpr ATOM MAX_INT_ATOM = 0xBFFF;
constexpr ATOM FIRST_STRING_ATOM = 0xC000;
constexpr size_t MAX_ATOM_NAME = 255;

std::mutex g_lock;

// The table is the server's when the machine has one.
bool Served() {
    MachineEnsureOpen();
    return qxserver::IsClient();
}

std::string TablePath() {
    MachineEnsureOpen();
    return MachineDir() + "/atoms.txt";
}

std::vector<GlobalAtomEntry> Load() {
    std::vector<GlobalAtomEntry> out;
    std::ifstream in(TablePath(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        char* end = nullptr;
        unsigned long atom = std::strtoul(line.c_str(), &end, 16);
        if (end != line.c_str() + 4 || *end != ' ' || atom < FIRST_STRING_ATOM || atom > 0xFFFF)
            continue; // a line nobody wrote: skipped
        char* after = nullptr;
        unsigned long refs = std::strtoul(end + 1, &after, 10);
        if (after == end + 1 || *after != ' ' || refs == 0)
            continue;
        std::string name = after + 1;
        if (name.empty() || name.size() > MAX_ATOM_NAME)
            continue;
        out.push_back({static_cast<ATOM>(atom), static_cast<DWORD>(refs), name});
    }
    return out;
}

// Written whole to a new file that then replaces the old one, so a reader never sees half.
bool Save(const std::vector<GlobalAtomEntry>& table) {
    std::string path = TablePath();
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const GlobalAtomEntry& e : table) {
            char head[32];
            std::snprintf(head, sizeof head, "%04X %lu ", unsigned(e.atom),
                          static_cast<unsigned long>(e.references));
            out << head << e.name << "\r\n";
        }
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool SameName(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (up(static_cast<unsigned char>(a[i])) != up(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

enum class Form { INTEGER, STRING, INVALID };

// Integer atoms come as MAKEINTATOM values or as "#" and decimal digits; both must be 1..0xBFFF.
Form Classify(LPCSTR name, ATOM* integer, DWORD* error) {
    if (IS_INTRESOURCE(name)) {
        *integer = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        if (*integer == 0 || *integer > MAX_INT_ATOM) {
            *error = ERROR_INVALID_PARAMETER;
            return Form::INVALID;
        }
        return Form::INTEGER;
    }
    if (name[0] == '#' && name[1] != '\0') {
        unsigned long value = 0;
        bool digits = true;
        for (const char* p = name + 1; *p; ++p) {
            if (*p < '0' || *p > '9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned long>(*p - '0');
            if (value > 0xFFFF)
                value = 0x10000;
        }
        if (digits) {
            if (value == 0 || value > MAX_INT_ATOM) {
                *error = ERROR_INVALID_PARAMETER;
                return Form::INVALID;
            }
            *integer = static_cast<ATOM>(value);
            return Form::INTEGER;
        }
    }
    size_t length = std::strlen(name);
    if (length == 0 || std::strpbrk(name, "\r\n") != nullptr) {
        *error = ERROR_INVALID_NAME; // the table keeps one name a line
        return Form::INVALID;
    }
    if (length > MAX_ATOM_NAME) {
        *error = ERROR_INVALID_PARAMETER;
        return Form::INVALID;
    }
    return Form::STRING;
}

// Integer atoms and bad names are answered without the table: true with *answer set (0 and the
// last error for a bad name).
bool DecidedByName(LPCSTR name, ATOM* answer) {
    *answer = 0;
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return true;
    }
    ATOM integer = 0;
    DWORD error = 0;
    switch (Classify(name, &integer, &error)) {
    case Form::INTEGER:
        *answer = integer;
        return true;
    case Form::INVALID:
        SetLastError(error);
        return true;
    case Form::STRING:
        break;
    }
    return false;
}

} // namespace

std::vector<GlobalAtomEntry> GlobalAtoms() {
    std::lock_guard<std::mutex> guard(g_lock);
    return Load();
}

} // namespace qxhost

using namespace qxhost;

extern "C" ATOM WINAPI GlobalAddAtomA(LPCSTR lpString) {
    ATOM answer = 0;
    if (DecidedByName(lpString, &answer))
        return answer;
    if (Served())
        return remote::GlobalAddAtom(lpString);
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<GlobalAtomEntry> table = Load();
    for (GlobalAtomEntry& e : table) {
        if (SameName(e.name, lpString)) {
            ++e.references;
            if (!Save(table)) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            return e.atom;
        }
    }
    // The lowest free value; the table stays in atom order.
    ATOM atom = FIRST_STRING_ATOM;
    size_t at = 0;
    while (at < table.size() && table[at].atom == atom) {
        ++at;
        if (atom == 0xFFFF) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        ++atom;
    }
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(at), {atom, 1, lpString});
    if (!Save(table)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return atom;
}

extern "C" ATOM WINAPI GlobalFindAtomA(LPCSTR lpString) {
    ATOM answer = 0;
    if (DecidedByName(lpString, &answer))
        return answer;
    if (Served())
        return remote::GlobalFindAtom(lpString);
    std::lock_guard<std::mutex> guard(g_lock);
    for (const GlobalAtomEntry& e : Load())
        if (SameName(e.name, lpString))
            return e.atom;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

// 0 when the reference was given up; the atom itself when there was none to give up.
extern "C" ATOM WINAPI GlobalDeleteAtom(ATOM nAtom) {
    if (nAtom != 0 && nAtom <= MAX_INT_ATOM)
        return 0;
    if (Served())
        return remote::GlobalDeleteAtom(nAtom);
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<GlobalAtomEntry> table = Load();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].atom != nAtom)
            continue;
        if (--table[i].references == 0)
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
        if (!Save(table))
            break;
        return 0;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nAtom;
}

extern "C" UINT WINAPI GlobalGetAtomNameA(ATOM nAtom, LPSTR lpBuffer, int nSize) {
    if (lpBuffer == nullptr || nSize <= 0) {
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    std::string name;
    if (nAtom != 0 && nAtom <= MAX_INT_ATOM) {
        name = "#" + std::to_string(nAtom);
    } else if (Served()) {
        if (!remote::GlobalGetAtomName(nAtom, &name)) {
            lpBuffer[0] = '\0';
            return 0;
        }
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        bool found = false;
        for (const GlobalAtomEntry& e : Load()) {
            if (e.atom == nAtom) {
                name = e.name;
                found = true;
            }
        }
        if (!found) {
            lpBuffer[0] = '\0';
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    size_t n =
        name.size() < static_cast<size_t>(nSize - 1) ? name.size() : static_cast<size_t>(nSize - 1);
    std::memcpy(lpBuffer, name.data(), n);
    lpBuffer[n] = '\0';
    return static_cast<UINT>(n);
}
