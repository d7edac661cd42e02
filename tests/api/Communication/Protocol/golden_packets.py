#!/usr/bin/env python3
"""Writes the golden packets of the protocol tests into golden/.

An independent writer of the wire format, built on struct alone from the
protocol's layout tables: the packet header (32 bytes), request and reply
segment headers (24 bytes), part headers (16 bytes, data padded to 8 with
zero bytes), option items, variable-length fields, error records and LOB
descriptors. Replies are written in both byte orders ("_le" and "_be"),
requests in little-endian, the client's own order.

Each packet is the bytes on the wire: the header and m_VarpartLength bytes
of segments. golden/manifest.txt lists every packet with its direction,
byte order and trace size limit; trace_format.py writes the expected trace
text of each. Regenerate both with:

    python3 golden_packets.py && python3 trace_format.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden")

# Value types of option items.
INT, BIGINT, DOUBLE, BOOLEAN, STRING, BSTRING = 3, 4, 7, 28, 29, 33


class Order:
    def __init__(self, prefix):
        self.prefix = prefix

    def pack(self, fmt, *values):
        return struct.pack(self.prefix + fmt, *values)


def pad8(data):
    return data + bytes(-len(data) % 8)


def option(o, oid, vtype, value):
    head = bytes([oid, vtype])
    if vtype == INT:
        return head + o.pack("i", value)
    if vtype == BIGINT:
        return head + o.pack("q", value)
    if vtype == DOUBLE:
        return head + o.pack("d", value)
    if vtype == BOOLEAN:
        return head + bytes([1 if value else 0])
    if vtype in (STRING, BSTRING):
        return head + o.pack("h", len(value)) + value
    raise ValueError(vtype)


def options(o, items):
    return b"".join(option(o, *item) for item in items)


def field(o, value):
    """A variable-length field; None is the null field."""
    if value is None:
        return b"\xff"
    n = len(value)
    if n <= 245:
        return bytes([n]) + value
    if n <= 0xFFFF:
        return b"\xf6" + o.pack("H", n) + value
    return b"\xf7" + o.pack("I", n) + value


def type_set(codes):
    bits = bytearray(32)
    for c in codes:
        bits[c // 8] |= 1 << (c % 8)
    return bytes(bits)


def error_record(o, code, position, level, state, text):
    record = o.pack("iII", code, position, len(text)) + bytes([level]) + state + text
    size = (len(text) + 26) & ~7
    return record + bytes(size - len(record))


class Packet:
    """Segments of parts; each part's buffer size is the room that was left
    in the variable part when it was added."""

    def __init__(self, o, capacity, session_id=0, packet_count=0):
        self.o = o
        self.varpart_size = capacity - 32
        self.session_id = session_id
        self.packet_count = packet_count
        self.segments = []  # (head fields, parts)

    def request_segment(self, message_type, commit=0, command_options=0):
        self.segments.append((("request", message_type, commit, command_options), []))

    def reply_segment(self, kind=2, function_code=0, read_transaction=False):
        self.segments.append((("reply", kind, 1 if read_transaction else 0, function_code), []))

    def part(self, kind, data, count, attributes=0):
        self.segments[-1][1].append((kind, attributes, count, data))

    def _used(self):
        return sum(24 + sum(16 + len(pad8(p[3])) for p in parts) for _, parts in self.segments)

    def build(self):
        o = self.o
        body = b""
        offset = 0
        for number, (head, parts) in enumerate(self.segments, 1):
            data = b""
            at = offset + 24
            for kind, attributes, count, pdata in parts:
                size = self.varpart_size - at - 16
                if count <= 0x7FFF:
                    counts = o.pack("hi", count, 0)
                else:
                    counts = o.pack("hi", -1, count)
                data += bytes([kind, attributes]) + counts + o.pack("II", len(pdata), size) + pad8(pdata)
                at += 16 + len(pad8(pdata))
            length = 24 + len(data)
            if head[0] == "request":
                _, mtype, commit, copts = head
                header = o.pack("IIHh", length, offset, len(parts), number) + bytes([1, mtype, commit, copts])
            else:
                _, kind, ropts, fcode = head
                header = o.pack("IIHh", length, offset, len(parts), number) + bytes([kind, ropts]) + o.pack("h", fcode)
            body += header + bytes(8) + data
            offset += length
        assert len(body) <= self.varpart_size, "the segments do not fit"
        header = o.pack("QiIIH", self.session_id, self.packet_count, len(body), self.varpart_size, len(self.segments))
        header += bytes(10)
        assert len(header) == 32
        return header + body


SCRAM_TOKEN = b"\x03\x00" + b"\x05alice" + b"\x0bSCRAMSHA256" + b"\x40" + bytes(range(64))
ROW_SLOT_TYPES = [1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 28, 29, 30, 33, 61, 62, 63, 64, 128, 155, 255]
LONG_VALUE = bytes(ord("a") + i % 26 for i in range(300))


def connect_request(o):
    p = Packet(o, 2048, session_id=0x1122334455667788, packet_count=3)
    p.request_segment(66)
    p.part(29, options(o, [(1, STRING, b"2.24.0"), (2, STRING, b"VELDRA"), (3, STRING, b"golden client")]), 3)
    p.part(33, SCRAM_TOKEN, 1)
    connect = [
        (3, STRING, b"en_US"),
        (2, BOOLEAN, True),
        (23, INT, 7),
        (12, INT, 4),
        (15, INT, 3),
        (14, BOOLEAN, True),
        (20, BSTRING, type_set(ROW_SLOT_TYPES)),
        (34, INT, 1),
        (32, STRING, b"golden"),
        (37, BOOLEAN, True),
        (28, BOOLEAN, False),
    ]
    p.part(42, options(o, connect), len(connect))
    p.request_segment(13, commit=1, command_options=0x20)
    p.part(10, bytes(range(1, 9)), 1)
    p.part(45, o.pack("i", 32), 1)
    p.part(44, option(o, 1, BIGINT, 1000000000000), 1)
    info = [(b"APPLICATION", b"golden"), (b"APPLICATIONUSER", None), (b"EMPTY", b""), (b"LONG", LONG_VALUE)]
    p.part(57, b"".join(field(o, k) + field(o, v) for k, v in info), len(info))
    p.part(38, options(o, [(0, BIGINT, 1234567), (1, BIGINT, 7654321)]), 2)
    p.request_segment(16)
    p.part(17, b"LOCATOR1" + o.pack("qII", 1, 1024, 0) + b"LOCATOR2" + o.pack("qII", 4097, 65536, 0), 2)
    find = b"LOCATOR3" + o.pack("qI", 12, 6) + b"needle" + bytes(254)
    p.part(49, find, 1)
    return p.build()


def error_reply(o):
    p = Packet(o, 512, session_id=0x0102030405060708, packet_count=4)
    p.reply_segment(kind=5)
    records = [
        (259, 0, 0, b"01000", b""),
        (-10709, 17, 1, b"HY000", b"timeout"),
        (1, 42, 2, b"42000", b"syntax error"),
    ]
    p.part(6, b"".join(error_record(o, *r) for r in records), len(records))
    # The one-record writer counts the text and one byte more.
    p.reply_segment(kind=5, function_code=3)
    text = b"unique constraint"
    record = o.pack("iII", 301, 5, len(text)) + bytes([1]) + b"23000" + text + b"\x00"
    p.part(6, record, 1)
    return p.build()


def result_reply(o):
    p = Packet(o, 1024, session_id=0x0102030405060708, packet_count=5)
    p.reply_segment(kind=2, function_code=5, read_transaction=True)
    p.part(13, b"RSID0001", 1)
    p.part(12, o.pack("ii", -2, 5), 2)
    p.part(16, o.pack("ii", 3, 7), 2)
    p.part(64, options(o, [(1, BOOLEAN, True), (4, BOOLEAN, True), (3, BOOLEAN, False)]), 3)
    p.part(39, options(o, [(1, BSTRING, bytes(range(0xA0, 0xAA))), (2, BIGINT, 12345)]), 2)
    lines = [
        [(5, INT, 2), (1, STRING, b"host-a"), (2, INT, 30015), (6, BOOLEAN, True)],
        [(5, INT, 3), (1, STRING, b"host-b"), (2, INT, 30041), (4, DOUBLE, 0.5)],
    ]
    p.part(15, b"".join(o.pack("h", len(line)) + options(o, line) for line in lines), len(lines))
    p.part(11, field(o, LONG_VALUE), 1)
    return p.build()


def lob_reply(o):
    p = Packet(o, 512, session_id=0x0102030405060708, packet_count=6)
    p.reply_segment(kind=2, function_code=16)
    chunks = [(b"LOB00001", 0x02, b"hello"), (b"LOB00002", 0x06, b""), (b"LOB00003", 0x06, b"abcdefghijklmnopqrst")]
    data = b"".join(loc + bytes([opts]) + o.pack("I", len(c)) + bytes(3) + c for loc, opts, c in chunks)
    p.part(18, data, len(chunks))
    p.part(30, b"WLOB0001WLOB0002", 2)
    p.part(50, o.pack("qq", 17, -1), 2)
    return p.build()


def more_kinds_reply(o):
    """Parts of the remaining kinds whose data changes with the byte order."""
    p = Packet(o, 1024, session_id=9, packet_count=10)
    p.reply_segment(kind=2, function_code=21)
    p.part(24, o.pack("ii", 11, -12), 2)
    wlobs = [(b"WLOB0001", 0x02, 0, b"first chunk"), (b"WLOB0002", 0x06, 1 << 33, b"")]
    p.part(28, b"".join(loc + bytes([opts]) + o.pack("qI", off, len(c)) + c for loc, opts, off, c in wlobs), 2)
    # Partition information: header, two parameters, then two range records
    # (volume id, multi-value byte, two variable-length values, padded to 8).
    ranges = [(5, 0, b"2024", None), (6, 1, LONG_VALUE[:250], b"z")]
    data = bytes([3, 0, 0, 0]) + o.pack("III", len(ranges), 2, 0)
    data += o.pack("i", 1) + bytes([1, 16, 2, 0]) + o.pack("i", 2) + bytes([0, 3, 6, 0])
    for volume, multi, low, high in ranges:
        record = o.pack("i", volume) + bytes([multi]) + field(o, low) + field(o, high)
        data += pad8(record)
    p.part(40, data, 1)
    # The same with two assignment records instead of ranges.
    data = bytes([2, 0, 0, 0]) + o.pack("III", 0, 1, 2) + o.pack("i", 1) + bytes([0, 3, 6, 0])
    data += o.pack("ii", 1, 101) + o.pack("ii", 2, 102)
    p.part(40, data, 1)
    names = b"\x01A\x02BC"
    # options, type, mode, name offset, length, fraction, field offset, index in group
    params = [(1, 3, 1, 0, 10, 0, 4, 0), (2, 11, 4, 2, 255, 2, 8, 1)]
    data = b"".join(bytes([opts, dtype, mode, 0]) + o.pack("IhHHH", name, length, frac, foff, idx)
                    for opts, dtype, mode, name, length, frac, foff, idx in params)
    p.part(47, data + names, 2)
    p.part(65, data[:16] + names[:2], 1)
    # Result set metadata: the field offset at 6 is not converted, so it is
    # in little-endian whatever the packet's order.
    column = bytes([2, 8]) + o.pack("Hh", 3, 20) + struct.pack("<H", 0x0102) + o.pack("IIII", 0, 0, 2, 0xFFFFFFFF)
    p.part(48, column + b"\x01T\x02CO", 1)
    return p.build()


def trace_unusual():
    """A reply whose trace shows the trace's unusual lines."""
    o = Order("<")
    p = Packet(o, 2048, session_id=7, packet_count=-1)
    p.reply_segment(kind=2, function_code=21)
    p.part(56, b"compressed..", 1)
    p.part(52, bytes([0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF]) + b"0123456ABC"[:9], 1, attributes=0x09)
    p.part(33, SCRAM_TOKEN[:40], 1)
    p.part(5, b"", 0, attributes=0x40)
    p.part(12, o.pack("i", 1), 40000, attributes=0x1F)
    p.part(200, bytes(range(256)), 3, attributes=0x42)
    p.reply_segment(kind=1)
    p.reply_segment(kind=9)
    raw = bytearray(p.build())
    # Segment 1 claims to be number 3.
    raw[32 + 10:32 + 12] = o.pack("h", 3)
    return bytes(raw)


def trace_request_unusual():
    """A request of an unnamed message type with all command options, one
    part fewer than it counts, then a segment of an unknown kind."""
    o = Order("<")
    p = Packet(o, 512, session_id=0xFFFFFFFFFFFFFFFF, packet_count=2147483647)
    p.request_segment(4, command_options=0x3D)
    p.part(3, b"SELECT * FROM DUMMY", 1)
    p.part(32, bytes([0x7F] * 7), 1)
    p.request_segment(200, commit=7, command_options=0x02)
    raw = bytearray(p.build())
    raw[32 + 8:32 + 10] = o.pack("H", 3)  # segment 1 counts 3 parts
    seg2 = 32 + struct.unpack_from("<I", raw, 32)[0]
    raw[seg2 + 12] = 7  # segment kind 7
    return bytes(raw)


def trace_missing_segment():
    """Two segments counted, one written."""
    o = Order("<")
    p = Packet(o, 256, session_id=1, packet_count=1)
    p.reply_segment(kind=2, function_code=1)
    p.part(10, b"STMT0001", 1)
    raw = bytearray(p.build())
    raw[20:22] = o.pack("H", 2)
    return bytes(raw)


def trace_limit():
    o = Order("<")
    p = Packet(o, 256, session_id=2, packet_count=9)
    p.reply_segment(kind=2, function_code=10)
    p.part(5, bytes(range(0x30, 0x58)), 1)  # 40 bytes
    p.part(5, b"ten bytes!", 1)
    p.part(33, bytes(24), 1)
    return p.build()


def main():
    os.makedirs(OUT, exist_ok=True)
    packets = []
    for name, direction, make in (("connect_request", "request", connect_request),
                                  ("error_reply", "reply", error_reply),
                                  ("result_reply", "reply", result_reply),
                                  ("lob_reply", "reply", lob_reply),
                                  ("more_kinds_reply", "reply", more_kinds_reply)):
        for suffix, prefix in (("le", "<"), ("be", ">")):
            packets.append(("%s_%s" % (name, suffix), direction, prefix, make(Order(prefix)), -1))
    packets += [
        ("trace_unusual_le", "reply", "<", trace_unusual(), -1),
        ("trace_request_unusual_le", "request", "<", trace_request_unusual(), -1),
        ("trace_missing_segment_le", "reply", "<", trace_missing_segment(), -1),
        ("trace_limit_le", "reply", "<", trace_limit(), 16),
    ]
    with open(os.path.join(OUT, "manifest.txt"), "w") as manifest:
        manifest.write("# name direction order trace-limit\n")
        for name, direction, prefix, data, limit in packets:
            with open(os.path.join(OUT, name + ".bin"), "wb") as f:
                f.write(data)
            order = "little" if prefix == "<" else "big"
            manifest.write("%s %s %s %d\n" % (name, direction, order, limit))


if __name__ == "__main__":
    main()
