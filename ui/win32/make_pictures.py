#!/usr/bin/env python3
"""Draws the pictures of the Windows resources at build time.

Usage: make_pictures.py OUTPUT_DIR DOWNLOAD_ADDRESS
Writes app.ico (16..128 px, 32 bits per pixel), about.bmp (120x120, 24 bits) and qrcode.bmp
(140x140, 24 bits: a QR code of DOWNLOAD_ADDRESS, drawn with the host's libqrencode).
"""
import ctypes
import ctypes.util
import math
import os
import struct
import sys

ICON_SIZES = (16, 24, 32, 48, 64, 72, 96, 128)


def app_pixel(x, y, size):
    """RGBA of the program's picture: a blue disc with a white phone outline, edges smoothed."""
    s = float(size)
    cx = cy = (s - 1) / 2.0
    r = s / 2.0 - 0.5
    d = math.hypot(x - cx, y - cy)
    alpha = max(0.0, min(1.0, r - d + 0.5))
    if alpha <= 0:
        return (0, 0, 0, 0)
    # A vertical gradient from a light to a deep blue.
    t = y / s
    red, green, blue = int(40 + 30 * (1 - t)), int(120 + 60 * (1 - t)), int(200 + 40 * (1 - t))
    # The phone: a rounded rectangle outline with a screen and a button dot.
    px0, px1 = s * 0.34, s * 0.66
    py0, py1 = s * 0.20, s * 0.80
    line = max(1.0, s / 20.0)
    inside = px0 <= x <= px1 and py0 <= y <= py1
    if inside:
        edge = min(x - px0, px1 - x, y - py0, py1 - y) < line
        screen = py0 + line * 2 <= y <= py1 - line * 4 and px0 + line * 1.5 <= x <= px1 - line * 1.5
        dot = math.hypot(x - (px0 + px1) / 2, y - (py1 - line * 2)) <= line * 0.9
        if edge or dot:
            red, green, blue = 255, 255, 255
        elif screen:
            red, green, blue = 210, 235, 255
    return (red, green, blue, int(round(alpha * 255)))


def icon_image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = app_pixel(x, y, size)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all zero: the alpha channel decides
    return header + b"".join(rows) + mask


def write_ico(path):
    images = [icon_image(s) for s in ICON_SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for s, data in zip(ICON_SIZES, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def write_bmp24(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        body += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(head + info + body)


def about_pixel(x, y):
    r, g, b, a = app_pixel(x, y, 120)
    k = a / 255.0  # over a white background
    return (int(r * k + 255 * (1 - k)), int(g * k + 255 * (1 - k)), int(b * k + 255 * (1 - k)))


class QRcode(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("width", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte))]


def qr_modules(text):
    name = ctypes.util.find_library("qrencode") or "libqrencode.so.4"
    lib = ctypes.CDLL(name)
    lib.QRcode_encodeString.restype = ctypes.POINTER(QRcode)
    lib.QRcode_encodeString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_int]
    lib.QRcode_free.argtypes = [ctypes.POINTER(QRcode)]
    QR_ECLEVEL_M, QR_MODE_8 = 1, 2
    code = lib.QRcode_encodeString(text.encode("utf-8"), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
    if not code:
        raise SystemExit("make_pictures: libqrencode could not encode the address")
    w = code.contents.width
    data = code.contents.data
    modules = [[bool(data[y * w + x] & 1) for x in range(w)] for y in range(w)]
    lib.QRcode_free(code)
    return modules


def write_qr(path, text, size=140):
    modules = qr_modules(text)
    n = len(modules)
    scale = size // (n + 8)  # a quiet zone of at least four modules each side
    if scale < 1:
        raise SystemExit("make_pictures: the address is too long for a %d px code" % size)
    margin = (size - n * scale) // 2

    def pixel(x, y):
        mx, my = (x - margin), (y - margin)
        if 0 <= mx < n * scale and 0 <= my < n * scale and modules[my // scale][mx // scale]:
            return (0, 0, 0)
        return (255, 255, 255)

    write_bmp24(path, size, size, pixel)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    out, address = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    write_ico(os.path.join(out, "app.ico"))
    write_bmp24(os.path.join(out, "about.bmp"), 120, 120, about_pixel)
    write_qr(os.path.join(out, "qrcode.bmp"), address)


if __name__ == "__main__":
    main()
