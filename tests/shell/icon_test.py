#!/usr/bin/env python3
"""The Windows icon file kept in the source tree (cmake/windows/velmora.ico):
its layout as Windows reads it (seven entries, 16 to 256 pixels, BMPs
bottom-up with their mask, the largest a PNG), and that velmora-icon, which
draws the brand mark with the window program's own code, still writes
exactly this file.

Usage: icon_test.py ICO [TOOL]   (no TOOL: the layout only, then skipped)
"""

import os
import struct
import subprocess
import sys
import tempfile

SIZES = [16, 20, 24, 32, 48, 64, 256]
SKIP = 77


def entries(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), f"not an icon file: {reserved}, {kind}"
    assert count == len(SIZES), f"{count} entries, want {len(SIZES)}"
    out = []
    end = 6 + 16 * count
    for i in range(count):
        w, h, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = w or 256, h or 256
        assert (w, h) == (SIZES[i], SIZES[i]), f"entry {i} is {w}x{h}, want {SIZES[i]}"
        assert (colours, planes, bpp) == (0, 1, 32), f"entry {i}: {colours} colours, {planes} planes, {bpp} bits"
        assert offset == end, f"entry {i} at {offset}, the previous one ends at {end}"
        end = offset + size
        assert end <= len(data), f"entry {i} runs past the end of the file"
        out.append((w, data[offset:end]))
    assert end == len(data), f"{len(data) - end} bytes after the last entry"
    return out


def bmp_pixels(n, blob):
    """The rows of a BMP entry top-down as (r, g, b, a) lists, checking its
    header, its length and that the mask marks exactly the transparent
    pixels."""
    hsize, w, h, planes, bpp, compression = struct.unpack_from("<IiiHHI", blob, 0)
    assert (hsize, w, h, planes, bpp, compression) == (40, n, 2 * n, 1, 32, 0), f"{n}px BMP header"
    stride = (n + 31) // 32 * 4
    assert len(blob) == 40 + n * n * 4 + n * stride, f"{n}px BMP is {len(blob)} bytes"
    rows = []
    for y in range(n):  # stored bottom-up
        base = 40 + (n - 1 - y) * n * 4
        rows.append([tuple(blob[base + 4 * x + k] for k in (2, 1, 0, 3)) for x in range(n)])
    mask = 40 + n * n * 4
    for y in range(n):
        bits = blob[mask + (n - 1 - y) * stride:]
        for x in range(n):
            masked = bool(bits[x // 8] & (0x80 >> (x % 8)))
            assert masked == (rows[y][x][3] == 0), f"{n}px mask at ({x}, {y})"
    return rows


def check_layout(data):
    for n, blob in entries(data):
        if n == 256:
            assert blob[:8] == b"\x89PNG\r\n\x1a\n", "the 256px entry is not a PNG"
            assert struct.unpack_from(">II", blob, 16) == (256, 256), "the PNG is not 256x256"
            continue
        rows = bmp_pixels(n, blob)
        # The mark's own shape: rounded corners see through, the middle is
        # the dark ground, the orange dot sits top right (28, 12 on a
        # 40-unit grid): an image stored upside down or with its colour
        # bytes swapped fails here.
        u = n / 40
        assert rows[0][0][3] < 128, f"{n}px: the top-left corner is not see-through"
        r, g, b, a = rows[n // 2][n // 2]
        assert a == 255 and max(r, g, b) < 64, f"{n}px: the middle is {r, g, b, a}, not the dark ground"
        r, g, b, a = rows[int(12 * u)][int(28 * u)]
        assert a == 255 and r > 200 and 100 < g < 180 and b < 100, f"{n}px: the dot is {r, g, b, a}, not orange"


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    ico = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) == 3 else ""
    with open(ico, "rb") as f:
        kept = f.read()
    check_layout(kept)
    print(f"{ico}: {len(kept)} bytes, sizes {SIZES}")
    if not tool:
        print("no velmora-icon (the window program is not built): the drawing is not compared")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="vlmr-icon-") as tmp:
        fresh = os.path.join(tmp, "velmora.ico")
        subprocess.run([tool, fresh], check=True)
        with open(fresh, "rb") as f:
            made = f.read()
    if made != kept:
        print(f"{ico} differs from what {tool} draws now: run `{tool} {ico}` and commit the file",
              file=sys.stderr)
        return 1
    print("velmora-icon writes the same file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
