#!/usr/bin/env python3
"""Sends a file to the PC as a phone does, but stops halfway until told to go on.

    send_in_halves.py HOST PORT NAME SIZE

Announces NAME with SIZE bytes on a connection of its own, sends the first half of the data,
prints "half" and waits for a line on standard input; then sends the rest, waits for the PC to
close the connection and prints "done". A transfer's progress can so be seen standing between
start and end without any timing. Exit status 0 on success.
"""
import socket
import struct
import sys

SVR_TYPE_XFILE = 5
XFILE_FLAGS_XDATA = 2
CHUNK = 1000


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def frame(head, body):
    return b"\x28" + struct.pack(">II", len(head), len(body)) + head + body + b"\x29"


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise SystemExit("send_in_halves: the PC closed the connection early")
        data += part
    return data


def main():
    host, port, name, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    sock = socket.create_connection((host, port), timeout=30)
    # ReqHead {service XFILE, command DEFAULT}, XFileBody {name, size}
    request = field_bytes(1, name.encode("utf-8")) + field_varint(2, size)
    sock.sendall(frame(field_varint(1, SVR_TYPE_XFILE) + field_varint(2, 0), request))
    start = read_exact(sock, 9)
    head_len, body_len = struct.unpack(">II", start[1:9])
    reply = read_exact(sock, head_len + body_len + 1)
    # RspHead's first field is the retcode; 0 is success.
    if reply[:2] != b"\x08\x00":
        raise SystemExit("send_in_halves: the PC refused the file: %s" % reply[:head_len].hex())

    seq = 0
    sent = 0

    def send_until(limit):
        nonlocal seq, sent
        while sent < limit:
            n = min(CHUNK, limit - sent)
            data = bytes((sent + i) & 0xFF for i in range(n))
            head = field_varint(1, XFILE_FLAGS_XDATA) + field_varint(2, n)
            body = field_varint(3, seq) + field_bytes(4, data)
            sock.sendall(frame(head, body))
            seq += 1
            sent += n

    send_until(size // 2)
    print("half", flush=True)
    sys.stdin.readline()
    send_until(size)
    while sock.recv(4096):
        pass
    print("done", flush=True)


if __name__ == "__main__":
    main()
