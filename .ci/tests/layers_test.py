#!/usr/bin/env python3
"""The layering check against a copy of the tree: the copy passes as the tree does, and each wrong
include planted in it is reported, while the right ones planted beside them are not.

Usage: layers_test.py REPO BUILD
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = BUILD = None
SOURCES = (".cpp", ".c", ".h", ".rc")

# (file, what is added to it, the line the check must print or None when it must pass).
PLANTS = [
    # A compiled file: its name is found through the build's directories, not its own.
    ("host/sched/sched.cpp", '#include "qxui/wnd.h"\n',
     "host/sched/sched.cpp (host/sched) includes qxui/wnd.h (host/ui)"),
    ("api/module/planted.cpp", '#include "qx_uil.h"\n#include "record.h"\n',
     "api/module/planted.cpp (api/module) includes record.h (api)"),
    ("cm/planted.cpp",
     '#include <windows.h>\n#include "qxui/app.h"\n#include "win32/user32/user.h"\n',
     "cm/planted.cpp (cm) includes win32/user32/user.h (host/win32/user32)"),
    # The Client Manager's rooms: down is right, up is not.
    ("cm/core/planted_core.h", "#pragma once\n", None),
    ("cm/tray/planted.h", '#include "../core/planted_core.h"\n', None),
    ("cm/core/planted.cpp", '#include "../tray/planted.h"\n',
     "cm/core/planted.cpp (cm/core) includes ../tray/planted.h (cm/tray)"),
    ("qx_ndis/planted.cpp", '#include <ndis.h>\n#include "ndis/ndis_host.h"\n',
     "qx_ndis/planted.cpp (qx_ndis) includes ndis/ndis_host.h (host/ndis)"),
    ("sim/air/planted.cpp", '#include "machine/machine.h"\n#include "win32/kernel32/paths.h"\n',
     "sim/air/planted.cpp (sim) includes win32/kernel32/paths.h (host/win32/kernel32)"),
    # Of the bus, only its device model.
    ("sim/ezusb/planted.cpp", '#include "usb/device_model.h"\n#include "usb/bus.h"\n',
     "sim/ezusb/planted.cpp (sim) includes usb/bus.h (host/usb)"),
    ("cm/extras/planted.cpp", "",
     "cm/extras/planted.cpp: in no room; give its folder a room in .ci/layers"),
]


def copy_tree(into):
    """The tree's sources (what the check reads), without the build folders."""
    def ignore(folder, names):
        top = os.path.realpath(folder) == REPO
        return [n for n in names
                if n.startswith(".") or (top and n.startswith("build")) or
                (os.path.isfile(os.path.join(folder, n)) and not n.endswith(SOURCES))]
    tree = os.path.join(into, "tree")
    shutil.copytree(REPO, tree, ignore=ignore)
    return tree


def layers(tree):
    check = os.path.join(REPO, ".ci", "layers")
    run = subprocess.run([sys.executable, check, tree, BUILD], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()


class PlantedIncludes(unittest.TestCase):
    def test_a_copy_of_the_tree_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            code, out = layers(copy_tree(tmp))
            self.assertEqual(code, 0, "\n".join(out))

    def test_each_wrong_include_fails_and_only_those(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = copy_tree(tmp)
            for rel, text, _ in PLANTS:
                path = os.path.join(tree, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "a", encoding="utf-8") as f:
                    f.write(text)
            code, out = layers(tree)
            self.assertEqual(code, 1, "\n".join(out))
            for _, _, line in PLANTS:
                if line:
                    self.assertIn(line, out)
            wrong = [line for _, _, line in PLANTS if line and "in no room" not in line]
            self.assertIn("%d includes go up or sideways" % len(wrong), out, "\n".join(out))


if __name__ == "__main__":
    REPO = os.path.realpath(sys.argv[1])
    BUILD = os.path.realpath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
