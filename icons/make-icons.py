#!/usr/bin/python3
"""Renders the application icons from the logo of the startup page.

    /usr/bin/python3 icons/make-icons.py

Writes icon.png (512 px), icon.ico (PNG-compressed entries, 16 to 256 px), icon.icns (PNG
entries, 16 to 512 px) and hicolor/<N>x<N>.png for the Linux icon theme. Needs GdkPixbuf with
its SVG loader (librsvg), which the WebKitGTK build dependencies bring.
"""
import struct
import sys
from pathlib import Path

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = Path(__file__).resolve().parent
LOGO = HERE.parent / "startup" / "quorvane.svg"
HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
# Apple icon family types that hold PNG data, by edge length in pixels.
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]


def png(size: int) -> bytes:
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(LOGO), size, size, True)
    ok, data = pixbuf.save_to_bufferv("png", [], [])
    if not ok:
        sys.exit(f"cannot encode {size} px")
    return bytes(data)


def ico(images: dict[int, bytes]) -> bytes:
    # ICONDIR, then one ICONDIRENTRY per image (0 in a size byte means 256), then the PNGs.
    out = struct.pack("<HHH", 0, 1, len(ICO_SIZES))
    offset = 6 + 16 * len(ICO_SIZES)
    for size in ICO_SIZES:
        data = images[size]
        edge = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images[size] for size in ICO_SIZES)


def icns(images: dict[int, bytes]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(images[size])) + images[size] for kind, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    images = {size: png(size) for size in sorted(set(HICOLOR_SIZES + ICO_SIZES))}
    (HERE / "icon.png").write_bytes(images[512])
    (HERE / "icon.ico").write_bytes(ico(images))
    (HERE / "icon.icns").write_bytes(icns(images))
    (HERE / "hicolor").mkdir(exist_ok=True)
    for size in HICOLOR_SIZES:
        (HERE / "hicolor" / f"{size}x{size}.png").write_bytes(images[size])


if __name__ == "__main__":
    main()
