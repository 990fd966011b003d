"""The version resources of the Windows programs and DLLs, read back from the built files as
Windows reads them: the PE's resource section, its RT_VERSION entry, the fixed file information
and the strings of its string table.

  version_resource_test.py --version 1.0.0 --product NAME --files A.exe B.dll ...
                           [--without C.exe ...]

Every file of --files carries the version as file and product version (fixed and string), the
product name, its own file name and a description, and says whether it is a program or a DLL;
the files of --without carry no version resource (the reader finds what is there, and only
that)."""

import argparse
import os
import struct
import sys
import unittest

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
VFT_APP, VFT_DLL = 1, 2

OPTIONS = None


class PeError(Exception):
    pass


def _resource_section(image):
    """(bytes of the resource section, its relative virtual address), or None without one."""
    if image[:2] != b"MZ":
        raise PeError("no MZ header")
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    coff = pe_offset + 4
    sections, optional_size = struct.unpack_from("<H12xH", image, coff + 2)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise PeError("unknown optional header 0x%x" % magic)
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if resource_rva == 0:
        return None
    table = optional + optional_size
    for index in range(sections):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", image, table + 40 * index + 8)
        if address <= resource_rva < address + max(virtual_size, raw_size):
            start = raw_offset + (resource_rva - address)
            return image[start:start + resource_size], resource_rva
    raise PeError("the resource directory lies in no section")


def _directory_entries(section, offset):
    named, numbered = struct.unpack_from("<HH", section, offset + 12)
    for index in range(named + numbered):
        name, target = struct.unpack_from("<II", section, offset + 16 + 8 * index)
        yield name, target


def _version_data(image):
    """The bytes of the first RT_VERSION resource, or None."""
    found = _resource_section(image)
    if found is None:
        return None
    section, rva = found
    for name, target in _directory_entries(section, 0):
        if name != RT_VERSION:
            continue
        # type -> name -> language -> data entry
        offset = target
        for _ in range(2):
            if not offset & 0x80000000:
                raise PeError("RT_VERSION is not a directory")
            entries = list(_directory_entries(section, offset & 0x7FFFFFFF))
            if not entries:
                return None
            offset = entries[0][1]
        data_rva, size = struct.unpack_from("<II", section, offset)
        start = data_rva - rva
        return section[start:start + size]
    return None


def _align(offset):
    return (offset + 3) & ~3


def _node(data, offset):
    """One node of a version resource: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    if length < 6 or offset + length > len(data):
        raise PeError("version node at %d overruns its resource" % offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = _align(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_bytes]
    children = []
    child = _align(value_start + value_bytes)
    while child < end:
        node = _node(data, child)
        children.append(node)
        child = _align(node[3])
    return key, value, children, end


def read_version(path):
    """{"fixed": {...}, "strings": {...}} of the file's version resource, or None."""
    with open(path, "rb") as stream:
        image = stream.read()
    data = _version_data(image)
    if data is None:
        return None
    key, value, children, _ = _node(data, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("version resource keyed %r" % key)
    fields = struct.unpack_from("<13I", value)
    if fields[0] != FIXED_SIGNATURE:
        raise PeError("no fixed file information")

    def quad(high, low):
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)

    fixed = {"file": quad(fields[2], fields[3]), "product": quad(fields[4], fields[5]),
             "type": fields[9]}
    strings = {}
    for block_key, _, tables, _ in children:
        if block_key != "StringFileInfo":
            continue
        for _, _, entries, _ in tables:
            for name, text, _, _ in entries:
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return {"fixed": fixed, "strings": strings}


class VersionResources(unittest.TestCase):
    def test_every_file_carries_the_version_and_the_product(self):
        four_parts = ".".join((OPTIONS.version.split(".") + ["0"] * 4)[:4])
        for path in OPTIONS.files:
            with self.subTest(file=os.path.basename(path)):
                found = read_version(path)
                self.assertIsNotNone(found, "no version resource")
                fixed, strings = found["fixed"], found["strings"]
                self.assertEqual(fixed["file"], four_parts)
                self.assertEqual(fixed["product"], four_parts)
                expected_type = VFT_DLL if path.lower().endswith(".dll") else VFT_APP
                self.assertEqual(fixed["type"], expected_type)
                self.assertEqual(strings.get("FileVersion"), OPTIONS.version)
                self.assertEqual(strings.get("ProductVersion"), OPTIONS.version)
                self.assertEqual(strings.get("ProductName"), OPTIONS.product)
                self.assertEqual(strings.get("OriginalFilename", "").lower(),
                                 os.path.basename(path).lower())
                self.assertTrue(strings.get("FileDescription"), "no description")

    def test_files_without_a_resource_read_as_none(self):
        for path in OPTIONS.without:
            with self.subTest(file=os.path.basename(path)):
                self.assertIsNone(read_version(path))

    def test_a_file_that_is_no_pe_image_is_refused(self):
        with open(OPTIONS.files[0], "rb") as stream:
            image = bytearray(stream.read())
        (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
        for what, offset, patch in (("MZ", 0, b"ZM"), ("PE", pe_offset, b"NE\0\0")):
            with self.subTest(broken=what):
                broken = bytes(image[:offset]) + patch + bytes(image[offset + len(patch):])
                with self.assertRaises(PeError):
                    _version_data(broken)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--files", nargs="+", required=True)
    parser.add_argument("--without", nargs="*", default=[])
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
