#!/usr/bin/env python3
"""Checks the resources of a Windows program (a PE file): its first icon
group (the one Explorer shows; with --icon-id, the one of that id) holds
the brand mark's sizes, and its version information has the given texts.

Usage: pe_resources.py FILE [--icon-id N] [NAME=VALUE ...]
  e.g. pe_resources.py velmora.exe --icon-id 1 CompanyName="Ostrind Group" FileVersion=2.2.0

Prints what it found; returns 1 naming the first thing that is not so.
"""

import re
import struct
import sys

RT_GROUP_ICON = 14
RT_VERSION = 16
ICON_SIZES = {16, 20, 24, 32, 48, 64, 256}


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a Windows program")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (112 if magic == 0x20B else 96)
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, dirs + 2 * 8)
        self.sections = []
        for i in range(sections):
            s = opt + opt_size + 40 * i
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, raw_size), raw))
        if not self.rsrc_rva:
            raise ValueError("no resources")
        self.rsrc = self.offset(self.rsrc_rva)

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"address {rva:#x} in no section")

    def entries(self, table):
        """(id, offset of the child or data entry, is a directory) of a
        resource directory; named entries are left out."""
        named, ids = struct.unpack_from("<HH", self.data, self.rsrc + table + 12)
        out = []
        for i in range(named, named + ids):
            ident, child = struct.unpack_from("<II", self.data, self.rsrc + table + 16 + 8 * i)
            out.append((ident, child & 0x7FFFFFFF, bool(child & 0x80000000)))
        return out

    def resource(self, kind, ident=None):
        """(id, bytes) of resource `ident` of type `kind` (the first one
        when `ident` is None; its first language), or None."""
        for k, types, _ in self.entries(0):
            if k != kind:
                continue
            for i, langs, _ in self.entries(types):
                if ident is not None and i != ident:
                    continue
                _, leaf, _ = self.entries(langs)[0]
                rva, size = struct.unpack_from("<II", self.data, self.rsrc + leaf)
                start = self.offset(rva)
                return i, self.data[start:start + size]
        return None


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    args = sys.argv[2:]
    icon_id = None
    if args[:1] == ["--icon-id"] and len(args) >= 2:
        icon_id = int(args[1])
        args = args[2:]
    try:
        with open(path, "rb") as f:
            pe = PE(f.read())
        found = pe.resource(RT_GROUP_ICON, icon_id)
        if found is None:
            raise ValueError("no icon group" + (f" with id {icon_id}" if icon_id is not None else ""))
        ident, group = found
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = {(group[6 + 14 * i] or 256) for i in range(count)}
        if sizes != ICON_SIZES:
            raise ValueError(f"icon sizes {sorted(sizes)}, want {sorted(ICON_SIZES)}")
        print(f"{path}: icon {ident} with sizes {sorted(sizes)}")
        wanted = [a.split("=", 1) for a in args]
        if wanted:
            version = pe.resource(RT_VERSION)
            if version is None:
                raise ValueError("no version information")
            text = version[1].decode("utf-16-le", errors="replace")
            for name, value in wanted:
                # A String block: its key, padding to 32 bits, the value, NUL.
                m = re.search(re.escape(name) + r"\x00+([^\x00]*)\x00", text)
                found = m.group(1) if m else None
                if found != value:
                    raise ValueError(f"version information {name} = {found!r}, want {value!r}")
                print(f"{path}: {name} = {value}")
    except (ValueError, struct.error, IndexError) as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
