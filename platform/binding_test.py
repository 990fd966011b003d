"""How the Windows programs reach the platform: what the loader reads in their import tables,
what is linked into them, and what our stand-in DLLs export and need. Read from the files with
objdump and nm on the build host.

  binding_test.py --objdump PATH --nm PATH --appc-dll NAME --csv-dll NAME
                  --program EXE... --stand-in-library LIB... --stand-in-dll DLL...
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

OPTIONS = None

APPC_NAMES = {"WinAPPCStartup", "APPC", "WinAPPCCleanup", "WinAPPCSetBlockingHook",
              "WinAPPCUnhookBlockingHook", "WinAPPCCancelBlockingCall"}
CSV_NAMES = {"ACSSVC_C"}
# The entry points as an import library or our stand-in defines them (__stdcall decoration).
ENTRY_SYMBOLS = {"_WinAPPCStartup@8", "_APPC@4", "_WinAPPCCleanup@0",
                 "_WinAPPCSetBlockingHook@4", "_WinAPPCUnhookBlockingHook@0",
                 "_WinAPPCCancelBlockingCall@0", "_ACSSVC_C@4"}
# What a DLL of the stand-in may need: the system's own DLLs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ws2_32.dll"}
# Code every binary may hold a copy of: the C++ library's templates and runtime.
SHARED_CODE = re.compile(r"^__Z(NK?)?S[tabiso]|^__ZN9__gnu_cxx")


def objdump(path):
    return subprocess.run([OPTIONS.objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def imports(path):
    """{DLL name in lower case: [names imported]} from the import table."""
    table = {}
    current = None
    for line in objdump(path).splitlines():
        named = re.match(r"^\s*DLL Name: (\S+)", line)
        if named:
            current = table.setdefault(named.group(1).lower(), [])
            continue
        if re.match(r"^\S", line):  # the next table
            current = None
        entry = re.match(r"^\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if current is not None and entry:
            current.append(entry.group(2))
    return table


def exports(path):
    """The names of the export table."""
    text = objdump(path)
    start = text.find("[Ordinal/Name Pointer] Table")
    if start < 0:
        return []
    names = []
    for line in text[start:].splitlines()[1:]:
        entry = re.match(r"^\s*\[\s*\d+\]\s+(\S+)", line)
        if not entry:
            break
        names.append(entry.group(1))
    return names


def defined_symbols(path, external_only):
    command = [OPTIONS.nm, "--defined-only"] + (["-g"] if external_only else []) + [path]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    symbols = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDBRtdbr":
            symbols.add(parts[2])
    return symbols


class ProgramBinding(unittest.TestCase):

    def test_programs_import_the_entry_points_by_name_from_the_configured_dlls(self):
        appc_dll, csv_dll = OPTIONS.appc_dll.lower(), OPTIONS.csv_dll.lower()
        for program in OPTIONS.program:
            with self.subTest(program=os.path.basename(program)):
                table = imports(program)
                self.assertEqual(sorted(table.get(appc_dll, [])), sorted(APPC_NAMES), table)
                self.assertEqual(table.get(csv_dll), sorted(CSV_NAMES), table)
                for dll, names in table.items():
                    if dll not in (appc_dll, csv_dll):
                        self.assertFalse((APPC_NAMES | CSV_NAMES) & set(names), dll)

    def test_no_code_of_the_stand_in_is_linked_into_the_programs(self):
        stand_in = set()
        for library in OPTIONS.stand_in_library:
            stand_in |= defined_symbols(library, external_only=True)
        stand_in = {s for s in stand_in if s not in ENTRY_SYMBOLS and not SHARED_CODE.match(s)}
        self.assertTrue(stand_in, "no symbols found in the stand-in's libraries")
        for program in OPTIONS.program:
            with self.subTest(program=os.path.basename(program)):
                symbols = defined_symbols(program, external_only=False)
                self.assertIn("_main", symbols, "the program has no symbol table to check")
                self.assertEqual(sorted(stand_in & symbols), [])


class StandInDlls(unittest.TestCase):

    def test_each_exports_exactly_its_entry_points_and_needs_only_the_system(self):
        expected = {OPTIONS.appc_dll.lower(): APPC_NAMES, OPTIONS.csv_dll.lower(): CSV_NAMES}
        self.assertEqual(sorted(os.path.basename(d).lower() for d in OPTIONS.stand_in_dll),
                         sorted(expected))
        for dll in OPTIONS.stand_in_dll:
            name = os.path.basename(dll).lower()
            with self.subTest(dll=name):
                self.assertEqual(sorted(exports(dll)), sorted(expected[name]))
                self.assertLessEqual(set(imports(dll)), SYSTEM_DLLS)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("objdump", "nm", "appc-dll", "csv-dll"):
        parser.add_argument("--" + name, required=True)
    for name in ("program", "stand-in-library", "stand-in-dll"):
        parser.add_argument("--" + name, nargs="+", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
