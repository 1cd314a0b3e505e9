#!/usr/bin/env python3
"""The program icon's 256 px picture is a PNG inside the .ico (Windows reads
it so from Vista on; a bitmap of that size would be a quarter of a megabyte),
and it decodes, with the standard library's zlib, to the connected look
drawn by kestrum-icons, enlarged eight times.

Usage: program_icon_test.py ICONS_EXE ICO"""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_read import png_rgba  # noqa: E402

icons_exe, ico_path = sys.argv[1:3]
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print("FAIL %s %s" % (what, detail))


ico = open(ico_path, "rb").read()
count = struct.unpack("<H", ico[4:6])[0]
entries = {}
for k in range(count):
    width, _, _, _, _, bits, size, offset = struct.unpack("<BBBBHHII", ico[6 + 16 * k:22 + 16 * k])
    entries[width or 256] = ico[offset:offset + size]
big = entries.get(256, b"")
check("the 256 px picture is a PNG", big[:8] == b"\x89PNG\r\n\x1a\n")
check("the 256 px picture is small", len(big) < 16384, "%d bytes" % len(big))
for px, data in entries.items():
    if px != 256:
        check("the %d px picture is a bitmap" % px, struct.unpack("<I", data[:4])[0] == 40)

work = tempfile.mkdtemp(prefix="kestrum-icon-")
subprocess.run([icons_exe, work], check=True, stdout=subprocess.DEVNULL)
width32, drawn = png_rgba(open(os.path.join(work, "connected.png"), "rb").read())
if big[:8] == b"\x89PNG\r\n\x1a\n":
    width, pixels = png_rgba(big)
    check("256 px wide", width == 256, str(width))
    expected = bytearray()
    for y in range(256):
        for x in range(256):
            at = ((y // 8) * width32 + x // 8) * 4
            expected += drawn[at:at + 4]
    check("the pixels are the connected look, eight times", pixels == bytes(expected))
print("ico: %d bytes, 256 px PNG: %d bytes" % (len(ico), len(big)))
print("0 passed, 1 failed" if failures else "1 passed, 0 failed")
sys.exit(1 if failures else 0)
