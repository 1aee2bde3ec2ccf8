#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small, valid conversations (and a few typical faults) so that the fuzzers start
from inputs that reach deep into each handler. Messages are encoded by hand: proto2 wire format
with the field numbers of proto/Zentap.proto and proto/ZtConfig.proto.
Run again after changing it; the files it writes are kept in the repository."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_varint(num, value):
    return varint(num << 3) + varint(value)


def field_bytes(num, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    return varint(num << 3 | 2) + varint(len(value)) + value


def frame(head, body=b""):
    return b"\x28" + struct.pack(">II", len(head), len(body)) + head + body + b"\x29"


def req_head(service, command=0):
    return field_varint(1, service) + field_varint(2, command)


def login_body(name="p", model="m", platform=0, code="c", user=None, password=None, xport=None):
    b = field_bytes(1, name) + field_bytes(2, model) + field_varint(3, platform) + field_bytes(4, code)
    if user is not None:
        b += field_bytes(5, user)
    if password is not None:
        b += field_bytes(6, password)
    if xport is not None:
        b += field_varint(7, xport)
    return b


def oper(**kw):
    nums = {"delta": 1, "movex": 2, "movey": 3, "kcode": 4, "button": 6, "cursor": 7}
    b = b""
    for k, v in kw.items():
        b += field_bytes(5, v) if k == "input" else field_varint(nums[k], v)
    return b


def xfile_head(flags, length=None):
    return field_varint(1, flags) + (field_varint(2, length) if length is not None else b"")


def xfile_body(name=None, size=None, xseq=None, data=None):
    b = b""
    if name is not None:
        b += field_bytes(1, name)
    if size is not None:
        b += field_varint(2, size)
    if xseq is not None:
        b += field_varint(3, xseq)
    if data is not None:
        b += field_bytes(4, data)
    return b


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


LOGIN, XFILE, CONTROL, APP = 2, 5, 4, 6
login = frame(req_head(LOGIN), login_body())
move = frame(req_head(CONTROL, 6), oper(movex=3, movey=-4))

# frame_reader: capacity selector, two seed bytes, then the stream.
write("frame_reader", "one_frame", b"\x03\x12\x34" + login)
write("frame_reader", "two_frames", b"\x1b\x00\x01" + login + move)
write("frame_reader", "head_only", b"\x02\x55\x55" + frame(b"\x08\x01\x10\x00"))
write("frame_reader", "bad_start", b"\x03\x01\x02" + b"\x27" + login[1:] + move)
write("frame_reader", "bad_end", b"\x03\x01\x02" + login[:-1] + b"\x30" + move)
write("frame_reader", "too_large", b"\x02\x07\x07" + b"\x28\x00\x00\x08\x00\x00\x00\x00\x00" + b"x" * 40)
write("frame_reader", "wrapping_lengths", b"\x04\x07\x07" + b"\x28\xff\xff\xff\xf8\x00\x00\x00\x10")
write("frame_reader", "cut_short", b"\xff\x09\x09" + login[:20])

# first_frame: settings byte (bit 0 password login, bit 1 user "u", bit 2 password "p"), stream.
write("first_frame", "login", b"\x00" + login)
write("first_frame", "login_auth", b"\x07" + frame(req_head(LOGIN), login_body(user="u", password="p", xport=5000)))
write("first_frame", "login_refused_then_ok", b"\x07" + frame(req_head(LOGIN), login_body(user="x")) +
      frame(req_head(LOGIN)) + frame(req_head(LOGIN), login_body(user="u", password="p")))
write("first_frame", "control_first", b"\x00" + move + login)
write("first_frame", "bad_head", b"\x00" + frame(b"\xff\xff") + login)
write("first_frame", "file", b"\x00" + frame(req_head(XFILE, 0), xfile_body(name="a.txt", size=5)) +
      frame(xfile_head(2, 5), xfile_body(xseq=0, data=b"hello")) + frame(xfile_head(3, 0)))
write("first_frame", "file_bad_name", b"\x00" + frame(req_head(XFILE, 0), xfile_body(name="../x", size=1)))
write("first_frame", "file_abort", b"\x00" + frame(req_head(XFILE, 0), xfile_body(name="b.bin", size=100)) +
      frame(xfile_head(2, 3), xfile_body(data=b"abc")) + frame(xfile_head(4, -1)))
write("first_frame", "icon", b"\x00" + frame(req_head(XFILE, 18)) +
      frame(req_head(APP, 18), field_bytes(1, "notepad.exe")) + frame(req_head(APP, 18), field_bytes(1, "none")))

# control: piece seed, then frames of a logged-in phone.
ctl = [
    frame(req_head(CONTROL, 6), oper(movex=10, movey=-10)),
    frame(req_head(CONTROL, 7), oper(delta=-240)),
    frame(req_head(CONTROL, 10), oper(button=1)),
    frame(req_head(CONTROL, 11), oper(button=3)),
    frame(req_head(CONTROL, 8), oper(button=2)) + frame(req_head(CONTROL, 9), oper(button=2)),
    frame(req_head(CONTROL, 4), oper(kcode=65)),
    frame(req_head(CONTROL, 4), oper(kcode=88)),
    frame(req_head(CONTROL, 5), oper(input="hello 中文 😀")),
    frame(req_head(CONTROL, 12), oper(input="打开计算器")),
    frame(req_head(CONTROL, 12), oper(input="http://www.zentap.example.com")),
    frame(req_head(CONTROL, 16), oper(cursor=3)),
    frame(req_head(CONTROL, 13)) + frame(req_head(CONTROL, 14)) + frame(req_head(CONTROL, 15)),
    frame(req_head(CONTROL, 1)) + frame(req_head(CONTROL, 2)) + frame(req_head(CONTROL, 3)),
    frame(req_head(APP, 17)),
    frame(req_head(APP, 17)) + frame(req_head(APP, 19), field_bytes(1, "notepad.exe")),
    frame(req_head(APP, 19), field_bytes(1, "b.exe")),
    frame(req_head(1)) + frame(req_head(3)),
]
for i, c in enumerate(ctl):
    write("control", "cmd%02d" % i, bytes([i * 37 & 0xFF]) + c)

# discovery: one datagram each.
write("discovery", "hello", b"\x28" + field_bytes(1, "hello") + b"\x29")
write("discovery", "other_say", b"\x28" + field_bytes(1, "hi") + b"\x29")
write("discovery", "empty", b"\x28\x29")
write("discovery", "long", b"\x28" + field_bytes(1, "hello" * 300) + b"\x29")

# settings: conf.dat contents.
def config(boot=None, auth=None, user=None, pwd=None, useport=None, port=None, site=None, save=None):
    b = b""
    if boot is not None:
        b += field_varint(1, boot)
    if auth is not None:
        b += field_varint(2, auth)
    if user is not None:
        b += field_bytes(3, user)
    if pwd is not None:
        b += field_bytes(4, pwd)
    if useport is not None:
        b += field_varint(5, useport)
    if port is not None:
        b += field_varint(6, port)
    if site is not None:
        b += field_bytes(7, site)
    if save is not None:
        b += field_bytes(8, save)
    return b


write("settings", "full", config(1, 1, "u", "p", 1, 8000, "http://a.example.com", "/tmp/x"))
write("settings", "low_port", config(useport=1, port=80))
write("settings", "high_port", config(useport=1, port=70000))
write("settings", "empty_strings", config(site="", save="", pwd=""))
write("settings", "no_use_port", config(useport=0, port=9000))
write("settings", "one_byte", b"\x08")

# icon_assembly: FuzzedDataProvider takes integers from the end of the input and bytes from the
# front, so these are only starting points; the fuzzer finds the layouts itself.
write("icon_assembly", "zeros", bytes(64))
write("icon_assembly", "pattern", bytes(range(256)) * 4)
write("icon_assembly", "ones", b"\x01" * 200)
