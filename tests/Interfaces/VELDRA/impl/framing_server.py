#!/usr/bin/env python3
"""A one-connection server for the socket communication's tests.

Written from the wire layout alone with struct: listens on 127.0.0.1 port 0,
writes the port into the file named by argv[1], accepts one connection,
reads the 14-byte info request (printed as hex on stdout), answers with an
8-byte info reply, then for the scenario argv[2] reads one request (the
32-byte packet header and its variable part) and answers as the scenario
says ("claim:N": a header announcing the largest reply allowed, then N
bytes of it). It then waits until the client closes.

Info reply: server major (1 byte), server minor (2, little-endian),
protocol major (1), protocol minor (2), 2 unused bytes.
Reply: packet header (session id 8, packet count 4, varpart length 4,
varpart size 4, segments 2, options 1, fillers 9), then segments of a
24-byte header (length 4, offset 4, parts 2, number 2, kind 1, function
code at 14, the rest zero) and parts of a 16-byte header.
"""

import os
import socket
import struct
import sys
import time

INFO_REPLY = struct.pack("<BHBHH", 2, 0x1234, 4, 0x0201, 0)


def part(kind, data, arguments=1):
    header = struct.pack("<bbhiii", kind, 0, arguments, 0, len(data), len(data) + 8)
    return header + data + bytes(-len(data) % 8)


def segment(kind, parts, function_code=0):
    body = b"".join(parts)
    header = struct.pack("<iihhbbh8x", 24 + len(body), 0, len(parts), 1, kind, 0, function_code)
    return header + body


def packet(segments, varpart_length=None):
    body = b"".join(segments)
    length = len(body) if varpart_length is None else varpart_length
    header = struct.pack("<qiiihb9x", 0x0102030405060708, 0, length, len(body), len(segments), 0)
    return header + body


def reply(scenario):
    if scenario == "fits":
        return packet([segment(2, [part(33, b"token-bytes")])])
    if scenario == "big":
        return packet([segment(2, [part(5, bytes(range(256)) * 16)])])
    if scenario == "errorkind":
        return packet([segment(5, [part(6, struct.pack("<iiib5s", 10, 0, 4, 1, b"28000") + b"fail")])])
    if scenario == "varpart16":
        return packet([segment(2, [])], varpart_length=16)
    if scenario == "varpart0":
        return packet([segment(2, [])], varpart_length=0)
    if scenario == "varparthuge":
        return packet([segment(2, [])], varpart_length=2147483616)
    if scenario == "varpartmax":
        return packet([segment(2, [])], varpart_length=2147483615)
    if scenario.startswith("claim:"):
        # The largest length allowed, then only the given number of bytes.
        return packet([segment(2, [part(33, b"x" * int(scenario[6:]))])], varpart_length=2147483615)
    if scenario == "large":
        return packet([segment(2, [part(5, bytes(range(256)) * 4800)])])
    if scenario in ("truncated", "split", "stall", "trickle"):
        return packet([segment(2, [part(33, b"x" * 200)])])
    return b""


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port_file, scenario = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn, _ = listener.accept()
    conn.settimeout(30)
    info = read_exact(conn, 14)
    print(info.hex() if info else "none", flush=True)
    if scenario == "infoshort":
        conn.sendall(INFO_REPLY[:5])
        conn.close()
        return
    conn.sendall(INFO_REPLY)
    header = read_exact(conn, 32)
    if header is None:
        return
    (varpart,) = struct.unpack_from("<i", header, 12)
    read_exact(conn, varpart)
    data = reply(scenario)
    if scenario == "truncated":
        conn.sendall(data[: len(data) // 2])
        conn.close()
        return
    if scenario == "stall":
        conn.sendall(data[: len(data) // 2])
    elif scenario == "trickle":
        try:
            for i in range(len(data)):
                conn.sendall(data[i : i + 1])
                time.sleep(0.05)
        except OSError:
            return
    elif scenario == "silent":
        pass
    elif scenario == "split":
        for i in range(len(data)):
            conn.sendall(data[i : i + 1])
            if i % 64 == 0:
                time.sleep(0.001)
    elif scenario == "large":
        for i in range(0, len(data), 10000):
            conn.sendall(data[i : i + 10000])
            time.sleep(0.001)
    else:
        conn.sendall(data)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


if __name__ == "__main__":
    main()
