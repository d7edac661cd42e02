#!/usr/bin/env python3
"""A one-connection server for the socket communication's tests.

Written from the wire layout alone with struct: listens on 127.0.0.1 port 0,
writes the port into the file named by argv[1], accepts one connection (put
under TLS with Python's ssl module when argv[3] and argv[4] name a
certificate and its key, PEM files), reads the 14-byte info request (printed
as hex on stdout), answers with an 8-byte info reply, then for the scenario
argv[2] reads one request (the 32-byte packet header and its variable part)
and answers as the scenario says. It then waits until the client closes.

Scenarios whose bytes must all be on their way before the client reads
("claim", "stall") write them into the socket without waiting for the
client, then print "sent <bytes>"; when the socket cannot take them all
they print "full <bytes taken> of <bytes>" and stop. "claim:N[:V]": the
first N bytes of a reply whose header announces a variable part of V bytes
(the largest allowed by default). "huge:N": a whole reply of N bytes (a
multiple of 8, at least 72) whose part data byte i is i % 251. "trickle":
a byte of a long reply every 50 ms, until the client closes or HANG_LIMIT
has passed; under TLS the bytes of its records, so that a record takes that
long to come whole (the connection then goes through memory buffers, as
Python's TLS socket sends each record whole). "pattern:N:V": the first N bytes of a reply whose header
announces a variable part of V bytes, every 8-byte word that no header field
takes holding PATTERN_TAG * 2^32 + its offset in the reply (little-endian),
so that a copy of any of them can be found and placed; the server sends them,
ends the connection and prints "sent <bytes>". "pulse:P:D": the bytes
of a long reply (under TLS of its records) one every P ms until D ms have
passed since the request came, then nothing until the client closes or
SILENCE_LIMIT has passed. "handshake:P:D": under TLS, the server's
handshake bytes one every P ms until D ms have passed since the connection
came, then nothing (SILENCE_LIMIT). "drain:N:P": reads nothing but the info
request, then N bytes every P ms, through a receive buffer of 128 KiB, for
at most SILENCE_LIMIT. "late:P": answers the request with a reply whose bytes come
in eight pieces P ms apart, then reads nothing for 2 s; then reads until the
client closes and prints "read <bytes>" of what came after the reply.

Info reply: server major (1 byte), server minor (2, little-endian),
protocol major (1), protocol minor (2), 2 unused bytes.
Reply: packet header (session id 8, packet count 4, varpart length 4,
varpart size 4, segments 2, options 1, fillers 9), then segments of a
24-byte header (length 4, offset 4, parts 2, number 2, kind 1, function
code at 14, the rest zero) and parts of a 16-byte header.
"""

import os
import socket
import ssl
import struct
import sys
import time

INFO_REPLY = struct.pack("<BHBHH", 2, 0x1234, 4, 0x0201, 0)
MAX_VARPART = 2147483615
PATTERN_TAG = 0x5EC2E7A9
# How long the server waits for the client at most: only a hang takes that.
HANG_LIMIT = 120
# How long a peer that has gone silent on purpose waits for the client to
# give up before it ends the connection: only a client that ignores its
# timeout takes that.
SILENCE_LIMIT = 30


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
        # The first N bytes of a reply whose header announces V.
        fields = scenario.split(":")
        sent = int(fields[1])
        varpart = int(fields[2]) if len(fields) > 2 else MAX_VARPART
        return packet([segment(2, [part(33, b"x" * max(sent - 72, 0))])], varpart_length=varpart)[:sent]
    if scenario == "large":
        return packet([segment(2, [part(5, bytes(range(256)) * 4800)])])
    if scenario == "trickle":
        # Far more than any test waits for, a byte at a time.
        return packet([segment(2, [part(33, b"x" * 100000)])])
    if scenario.startswith("pulse:"):
        return packet([segment(2, [part(33, b"x" * 100000)])])
    if scenario.startswith("late:"):
        return packet([segment(2, [part(33, b"x" * 4000)])])
    if scenario in ("truncated", "split", "stall"):
        return packet([segment(2, [part(33, b"x" * 200)])])
    return b""


def pattern(sent, varpart):
    """The first sent bytes of a reply announcing varpart: words of
    PATTERN_TAG and their offset, over which the header fields go (the packet
    header's bytes 8 to 23, the segment header's 32 to 47; the session id
    and both headers' fillers keep the pattern)."""
    words = (sent + 7) // 8
    data = bytearray(struct.pack("<%dQ" % words, *((PATTERN_TAG << 32) | (8 * i) for i in range(words))))
    data[8:24] = struct.pack("<iiihbx", 0, varpart, sent - 32, 1, 0)
    data[32:48] = struct.pack("<iihhbbh", varpart, 0, 1, 1, 2, 0, 0)
    return bytes(data[:sent])


def send_huge(conn, size):
    """A reply of size bytes: the headers, then the data in pieces."""
    length = size - 72
    headers = struct.pack("<qiiihb9x", 0x0102030405060708, 0, size - 32, size - 32, 1, 0)
    headers += struct.pack("<iihhbbh8x", size - 32, 0, 1, 1, 2, 0, 0)
    headers += struct.pack("<bbhiii", 5, 0, 1, 0, length, length + 8)
    conn.sendall(headers)
    piece = 1 << 20
    pattern = memoryview(bytes(range(251)) * (piece // 251 + 2))
    for at in range(0, length, piece):
        conn.sendall(pattern[at % 251 : at % 251 + min(piece, length - at)])


def send_without_waiting(conn, data):
    """Puts all of data into the socket while the client reads nothing yet.

    A send buffer too small for them is enlarged where the process may
    (SO_SNDBUFFORCE); else the kernel's own sizing stays, which on loopback
    already takes a few MiB. Returns whether all of data went in."""
    force = getattr(socket, "SO_SNDBUFFORCE", 32)
    if conn.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF) < 2 * len(data) + (1 << 20):
        try:
            # The kernel doubles the value for its bookkeeping.
            conn.setsockopt(socket.SOL_SOCKET, force, len(data) + (1 << 20))
        except OSError:
            pass
    view = memoryview(data)
    taken = 0
    conn.setblocking(False)
    try:
        while taken < len(data):
            taken += conn.send(view[taken:])
    except BlockingIOError:
        pass
    conn.settimeout(HANG_LIMIT)
    if taken < len(data):
        print("full %d of %d" % (taken, len(data)), flush=True)
        return False
    print("sent %d" % len(data), flush=True)
    return True


class MemoryTls:
    """A server's TLS connection through ssl.MemoryBIO buffers, so that the
    records it writes can go out a byte at a time."""

    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self._until_done(self.tls.do_handshake)

    def _until_done(self, step):
        while True:
            try:
                result = step()
                self._flush()
                return result
            except ssl.SSLWantReadError:
                self._flush()
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("the client ended the connection")
                self.incoming.write(data)

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    @staticmethod
    def handshake_paced(sock, context, period, duration):
        """The server's side of a handshake whose bytes go out one every
        period seconds until duration has passed, then none (SILENCE_LIMIT)."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = context.wrap_bio(incoming, outgoing, server_side=True)
        end = time.monotonic() + duration
        while True:
            try:
                tls.do_handshake()
                return
            except ssl.SSLWantReadError:
                pass
            data = outgoing.read()
            for i in range(len(data)):
                if time.monotonic() > end:
                    silent(sock)
                    return
                sock.sendall(data[i : i + 1])
                time.sleep(period)
            data = sock.recv(65536)
            if not data:
                return
            incoming.write(data)

    def recv(self, n):
        return self._until_done(lambda: self.tls.read(n))

    def sendall(self, data):
        self.tls.write(data)
        self._flush()

    def seal(self, data):
        """The records that carry data, for the caller to send."""
        self.tls.write(data)
        return self.outgoing.read()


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
    if scenario.startswith("drain:"):
        # A small window, reopened as the bytes are read: a slow reader that
        # takes some of every write soon, as over a long network path,
        # never one that the kernel's buffers hide or stall for seconds.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 128 * 1024)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(HANG_LIMIT)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn, _ = listener.accept()
    conn.settimeout(HANG_LIMIT)
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        if scenario.startswith("handshake:"):
            fields = scenario.split(":")
            try:
                MemoryTls.handshake_paced(conn, context, int(fields[1]) / 1000, int(fields[2]) / 1000)
            except (OSError, ssl.SSLError):
                pass
            return
        if scenario == "trickle" or scenario.startswith("pulse:"):
            conn = MemoryTls(conn, context)
        else:
            conn = context.wrap_socket(conn, server_side=True)
    info = read_exact(conn, 14)
    print(info.hex() if info else "none", flush=True)
    if scenario == "infoshort":
        conn.sendall(INFO_REPLY[:5])
        conn.close()
        return
    conn.sendall(INFO_REPLY)
    if scenario.startswith("drain:"):
        fields = scenario.split(":")
        drain(conn, int(fields[1]), int(fields[2]) / 1000)
        return
    header = read_exact(conn, 32)
    if header is None:
        return
    (varpart,) = struct.unpack_from("<i", header, 12)
    read_exact(conn, varpart)
    if scenario.startswith("huge:"):
        send_huge(conn, int(scenario[5:]))
        wait_for_close(conn)
        return
    if scenario.startswith("pattern:"):
        fields = scenario.split(":")
        data = pattern(int(fields[1]), int(fields[2]))
        conn.sendall(data)
        # Under TLS too the connection just ends, without close_notify.
        conn.shutdown(socket.SHUT_WR)
        print("sent %d" % len(data), flush=True)
        wait_for_close(conn)
        return
    data = reply(scenario)
    if scenario == "truncated":
        conn.sendall(data[: len(data) // 2])
        conn.close()
        return
    if scenario.startswith("claim:") or scenario == "stall":
        if not send_without_waiting(conn, data if scenario != "stall" else data[: len(data) // 2]):
            return
    elif scenario.startswith("pulse:"):
        fields = scenario.split(":")
        period, end = int(fields[1]) / 1000, time.monotonic() + int(fields[2]) / 1000
        if isinstance(conn, MemoryTls):
            data, conn = conn.seal(data), conn.sock
        try:
            for i in range(len(data)):
                if time.monotonic() > end:
                    break
                conn.sendall(data[i : i + 1])
                time.sleep(period)
            silent(conn)
        except OSError:
            pass
        return
    elif scenario.startswith("late:"):
        period = int(scenario[5:]) / 1000
        step = (len(data) + 7) // 8
        for i in range(0, len(data), step):
            if i > 0:
                time.sleep(period)
            conn.sendall(data[i : i + step])
        time.sleep(2)
        count = 0
        try:
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                count += len(chunk)
        except OSError:
            pass
        print("read %d" % count, flush=True)
        return
    elif scenario == "trickle":
        if isinstance(conn, MemoryTls):
            data, conn = conn.seal(data), conn.sock
        end = time.monotonic() + HANG_LIMIT
        try:
            for i in range(len(data)):
                if time.monotonic() > end:
                    break
                conn.sendall(data[i : i + 1])
                time.sleep(0.05)
        except OSError:
            pass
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
    wait_for_close(conn)


def silent(conn):
    """Sends nothing more; returns when the client closes or SILENCE_LIMIT
    has passed (then the connection ends)."""
    conn.settimeout(SILENCE_LIMIT)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def drain(conn, size, period):
    """Reads at most size bytes every period seconds until the client
    closes or SILENCE_LIMIT has passed."""
    end = time.monotonic() + SILENCE_LIMIT
    try:
        while time.monotonic() < end:
            got = 0
            while got < size:
                chunk = conn.recv(size - got)
                if not chunk:
                    return
                got += len(chunk)
            time.sleep(period)
    except OSError:
        pass


def wait_for_close(conn):
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


if __name__ == "__main__":
    main()
