#!/usr/bin/env python3
"""Draws the two brand images (velmora-logo.png, velmora-app-icon.png) with plain zlib."""
import struct
import zlib

NAVY = (0x0B, 0x16, 0x28)
BLUE = (0x25, 0x63, 0xEB)
GREEN = (0x16, 0xA3, 0x4A)
WHITE = (0xFF, 0xFF, 0xFF)


def write_png(path, width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def in_v(x, y, left, top, size, stroke):
    """A 'V' whose arms run from the top corners of a size x size box to its bottom middle."""
    u, v = (x - left) / size, (y - top) / size
    if not (0 <= u <= 1 and 0 <= v <= 1):
        return False
    return abs(u - v / 2) < stroke or abs((1 - u) - v / 2) < stroke


def logo(x, y):
    # 200 x 56: a navy V, then eight relay bars of which two are on (green).
    if in_v(x, y, 8, 8, 40, 0.09):
        return NAVY
    for k in range(8):
        bx = 62 + k * 17
        if bx <= x < bx + 12 and 14 <= y < 42:
            return GREEN if k in (0, 5) else BLUE
    if 62 <= x < 193 and 46 <= y < 49:
        return NAVY
    return WHITE


def icon(x, y):
    # 64 x 64: white V on navy with a green dot.
    if (x - 50) ** 2 + (y - 50) ** 2 < 36:
        return GREEN
    if in_v(x, y, 10, 12, 44, 0.1):
        return WHITE
    return NAVY


def icon_at(size):
    """The 64 x 64 icon drawn again at `size` pixels: each pixel samples the 64 px design at its own centre."""
    scale = 64 / size
    return lambda x, y: icon((x + 0.5) * scale - 0.5, (y + 0.5) * scale - 0.5)


# Sizes of the desktop menu's icon theme (hicolor).
THEME_ICON_SIZES = (16, 32, 48, 64, 128, 256)

if __name__ == "__main__":
    import os
    import sys

    if len(sys.argv) > 1 and sys.argv[1] == "--theme-icons":
        # assets/make_assets.py --theme-icons DIR: DIR/hicolor/NxN/apps/velmora-modbus-tester.png
        root = sys.argv[2]
        for size in THEME_ICON_SIZES:
            folder = os.path.join(root, "hicolor", f"{size}x{size}", "apps")
            os.makedirs(folder, exist_ok=True)
            write_png(os.path.join(folder, "velmora-modbus-tester.png"), size, size, icon_at(size))
    else:
        write_png("velmora-logo.png", 200, 56, logo)
        write_png("velmora-app-icon.png", 64, 64, icon)
