#!/usr/bin/env python3
"""Writes the golden parts of the result-data tests into golden/parts/.

An independent writer of part data, built on struct alone from the
protocol's tables: result-set rows in the row formats of levels 1 and 4,
read-LOB reply descriptors, rows-affected counts, error records, MERU table
descriptions and stream data, topology lines, partition information and
parameter and result set metadata with their name areas.

For each part NAME it writes NAME.bin, the part's data (no header), and
NAME.txt, lines of "key value ..." (decimal integers) with what a reader
must find there: the part kind and argument count, row offsets, chunk
lengths and the like. Parts whose data changes with the byte order come as
NAME_le and NAME_be. Regenerate with:

    python3 result_parts.py
"""

import os
import struct

from golden_packets import BIGINT, BOOLEAN, BSTRING, DOUBLE, INT, STRING, Order, error_record, field, option, pad8

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden", "parts")

LE = Order("<")


def write(name, data, **facts):
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(OUT, name + ".txt"), "w") as f:
        f.write("length %d\n" % len(data))
        for key in sorted(facts):
            value = facts[key]
            values = value if isinstance(value, (list, tuple)) else [value]
            f.write("%s %s\n" % (key, " ".join(str(int(v)) for v in values)))


# ---- result-set rows -------------------------------------------------------

TINYINT, SMALLINT, INTEGER, BIGINTEGER, DECIMAL, REAL, DOUBLEV = 1, 2, 3, 4, 5, 6, 7
VARCHAR1, NVARCHAR, DATE, TIMESTAMP, BLOB, BOOLEANV, SECONDDATE = 9, 11, 14, 16, 27, 28, 62
NULL = None


def lob_value(options, chunk=b""):
    """A 32-byte LOB descriptor: source type, options, ..., the chunk
    length at 28; the chunk follows when the data is included. Null: the
    type byte and the options byte alone."""
    if options & 0x01:
        return bytes([1, options])
    head = bytes([1, options]) + bytes(26) + struct.pack("<I", len(chunk))
    return head + (chunk if options & 0x02 else b"")


def length_prefixed(value, form=None):
    if value is None:
        return b"\xff"
    n = len(value)
    if form == 4 or (form is None and n > 0xFFFF):
        return b"\xf7" + struct.pack("<I", n) + value
    if form == 2 or (form is None and n > 245):
        return b"\xf6" + struct.pack("<H", n) + value
    return bytes([n]) + value


def column(code, value, level=1):
    """One value of a row by the size rules of the row format."""
    fixed = {TINYINT: "b", SMALLINT: "h", INTEGER: "i", BIGINTEGER: "q"}
    if code in fixed:
        return b"\x00" if value is None else b"\x01" + struct.pack("<" + fixed[code], value)
    if code == DECIMAL:
        return value
    if code in (REAL, DATE):
        return value if isinstance(value, bytes) else struct.pack("<f", value)
    if code in (DOUBLEV, TIMESTAMP, SECONDDATE):
        return value if isinstance(value, bytes) else struct.pack("<d", value)
    if code in (VARCHAR1, NVARCHAR):
        text, form = value if isinstance(value, tuple) else (value, None)
        return length_prefixed(text, form)
    if code == BLOB:
        return lob_value(*value)
    if code == BOOLEANV:
        assert level >= 3
        return bytes([value])
    raise ValueError(code)


def rows_part(name, codes, rows, level=1):
    data = b""
    offsets = []
    for row in rows:
        offsets.append(len(data))
        for code, value in zip(codes, row):
            data += column(code, value, level)
    offsets.append(len(data))
    write(name, data, kind=5, count=len(rows), types=codes, level=level, offsets=offsets)


def result_sets():
    codes = [INTEGER, VARCHAR1, DOUBLEV, DATE, BLOB, TINYINT, BIGINTEGER, DECIMAL, NVARCHAR, SMALLINT, TIMESTAMP]
    letters = bytes(ord("a") + i % 26 for i in range(300))
    dec = bytes(range(16))
    ts = bytes(range(8, 16))
    rows = [
        [1, b"abc", 1.5, b"\x07\xe8\x01\x1f", (0x00,), 7, 1 << 40, dec, b"x", 3, ts],
        # 272 bytes: 246, 0x10, 0x01, then the text; a null LOB.
        [NULL, letters[:272], -2.0, b"\x00\x00\x00\x00", (0x01,), NULL, NULL, dec, b"", NULL, ts],
        [2, NULL, 0.0, b"\x01\x02\x03\x04", (0x02 | 0x04, b"chunk"), -1, -5, dec, NULL, -3, ts],
        # The 4-byte form for a short text, as a server may send it.
        [3, (letters[:10], 4), 3.25, b"\x01\x02\x03\x05", (0x00,), 0, 0, dec, (letters[:5], 2), 0, ts],
        [4, letters[:245], 1e10, b"\x05\x06\x07\x08", (0x02, b""), 127, -(1 << 62), dec, letters[:246], 32767, ts],
        [NULL, NULL, 7.0, b"\x00\x00\x00\x01", (0x01,), NULL, NULL, dec, NULL, NULL, ts],
    ]
    rows_part("rows_level1", codes, rows)
    # BOOLEAN is walkable from level 3 on: one byte.
    rows_part("rows_boolean_level4", [INTEGER, BOOLEANV, VARCHAR1],
              [[1, 1, b"yes"], [2, 0, b"no"], [NULL, 1, NULL], [4, 0, b""]], level=4)
    rows_part("rows_int", [INTEGER], [[i] for i in range(1, 11)])


# ---- read-LOB replies, rows affected, errors --------------------------------

def readlob_reply():
    chunks = [(b"LOCATOR1", 0x02, b"first"), (b"LOCATOR2", 0x06, b""), (b"LOCATOR3", 0x06, b"twelve bytes")]
    data = b"".join(loc + bytes([opts]) + struct.pack("<I", len(c)) + bytes(3) + c for loc, opts, c in chunks)
    offsets, at = [], 0
    for _, _, c in chunks:
        offsets.append(at)
        at += 16 + len(c)
    write("readlob_reply", data, kind=18, count=len(chunks), offsets=offsets,
          lengths=[len(c) for _, _, c in chunks], options=[o for _, o, _ in chunks])


def batch_replies():
    write("rows_affected_10", struct.pack("<10i", *([1] * 9 + [-2])), kind=12, count=10)
    write("rows_affected_9", struct.pack("<9i", *([1] * 9)), kind=12, count=9)
    records = [(301, 4, 1, b"23000", b"unique constraint violated"), (259, 0, 0, b"01000", b"")]
    data = b"".join(error_record(LE, *r) for r in records)
    write("row_errors", data, kind=6, count=len(records), codes=[r[0] for r in records],
          positions=[r[1] for r in records])


# ---- MERU table streams -----------------------------------------------------

def meru_description(columns, nil_pointer=0x12345678, row_size=24, row_count=1000, tab_id=77):
    """The description field of a stream parameter: type code 48, the
    length header, then nilPointer (4 bytes), rowSize, colCount, rowCount,
    MERUTabId and 8 bytes per column (inout, type, dec, length, offset)."""
    desc = struct.pack("<IHHii", nil_pointer, row_size, columns, row_count, tab_id)
    for i in range(columns):
        desc += struct.pack("<BBhHH", 1 + i % 2, i % 8, i, 4 + i, 4 * i)
    n = len(desc)
    if n <= 245:
        head = bytes([48, n])
    elif n <= 0xFFFF:
        head = bytes([48, 246]) + struct.pack("<H", n)
    else:
        head = bytes([48, 247]) + struct.pack("<I", n)
    return head + desc


def meru():
    for columns in (0, 1, 28, 29, 256):
        write("meru_description_%d" % columns, meru_description(columns), kind=32, columns=columns)
    rows = b"".join(struct.pack("<iq", i, i * i) for i in range(6))
    write("meru_stream", rows, kind=58, count=6)


# ---- topology, partitions, metadata -----------------------------------------

def topology(o):
    lines = [
        # volume, host, port, tenant, load, master, standby, current, service
        (3, b"db-host-1", 30015, b"T1", 0.5, True, False, False, 3),
        (4, b"db-host-2.example", 30041, b"", 1.25, False, True, True, 5),
    ]
    data = b""
    items = []
    for volume, host, port, tenant, load, master, standby, current, service in lines:
        line = [(5, INT, volume), (1, STRING, host), (2, INT, port), (3, STRING, tenant), (4, DOUBLE, load)]
        line += [(6, BOOLEAN, True)] if master else []
        line += [(10, BOOLEAN, True)] if standby else []
        line += [(7, BOOLEAN, True)] if current else []
        line += [(8, INT, service)]
        items.append(len(line))
        data += o.pack("h", len(line)) + b"".join(option(o, *item) for item in line)
    return data, dict(kind=15, count=len(lines), items=items)


def partition_hash(o):
    # method, 3 reserved, numRanges, numParameters, numPartitions
    data = bytes([2, 0, 0, 0]) + o.pack("III", 0, 2, 3)
    data += o.pack("i", 0) + bytes([0, 3, 6, 0]) + o.pack("i", 2) + bytes([1, 61, 6, 0])
    assignments = [(0, 11), (1, 12), (-1, 13)]
    data += b"".join(o.pack("ii", p, v) for p, v in assignments)
    return data, dict(kind=40, count=1, method=2, parameters=2, partitions=3, ranges=0)


RANGES = [(5, 0, b"2024", None), (6, 1, bytes(range(0, 250)) + bytes(50), b"z"), (-7, 0, None, None)]


def partition_range(o):
    data = bytes([3, 0, 0, 0]) + o.pack("III", len(RANGES), 1, 0)
    data += o.pack("i", 1) + bytes([2, 14, 1, 0])
    offsets = []
    for volume, multi, low, high in RANGES:
        offsets.append(len(data))
        data += pad8(o.pack("i", volume) + bytes([multi]) + field(o, low) + field(o, high))
    return data, dict(kind=40, count=1, method=3, parameters=1, partitions=0, ranges=len(RANGES),
                      range_offsets=offsets)


def name_area_entry(area, name):
    """Appends a name (1-byte length, bytes) and returns its offset; no name
    is 0xFFFFFFFF."""
    if not name:
        return 0xFFFFFFFF
    offset = len(area)
    area += bytes([len(name)]) + name
    return offset


def parameter_metadata():
    # option (bit number), type, mode, fraction, length, name, field offset, index in group
    params = [(1, INTEGER, 1, 0, 10, b"ID", 0, 0), (0, NVARCHAR, 2, 0, 255, b"", 8, 1),
              (2, DECIMAL, 4, 2, 18, b"AMOUNT", 16, 2)]
    area = bytearray()
    entries = b""
    offsets = []
    for opt, dtype, mode, frac, length, name, foff, idx in params:
        offset = name_area_entry(area, name)
        offsets.append(offset)
        entries += bytes([1 << opt, dtype, mode, 0]) + struct.pack("<IhHHH", offset, length, frac, foff, idx)
    write("parameter_metadata", entries + bytes(area), kind=47, count=len(params), name_offsets=offsets)


def result_set_metadata():
    # table, schema, column, display name; the first column stores its names
    # at 0 and on, which are never taken again.
    columns = [(b"T0", b"S0", b"A", b"A"), (b"ORDERS", b"SALES", b"ID", b"ID"),
               (b"ORDERS", b"SALES", b"AMOUNT", b"Amount"), (b"ITEMS", b"SALES", b"", b"")]
    area = bytearray()
    last = {"table": 0, "schema": 0, "column": 0}

    def store(attr, name, compare_with=None):
        if not name:
            return 0xFFFFFFFF
        prev = last[compare_with or attr]
        if prev != 0 and area[prev] == len(name) and bytes(area[prev + 1:prev + 1 + len(name)]) == name:
            return prev
        offset = name_area_entry(area, name)
        if compare_with is None:
            last[attr] = offset
        return offset

    entries = b""
    facts = []
    for i, (table, schema, col, display) in enumerate(columns):
        t = store("table", table)
        s = store("schema", schema)
        c = store("column", col)
        d = store("display", display, compare_with="column")
        facts += [t, s, c, d]
        entries += bytes([1 << 1, 11]) + struct.pack("<HhH", i, 20 + i, 8 * i) + struct.pack("<IIII", t, s, c, d)
    write("result_set_metadata", entries + bytes(area), kind=48, count=len(columns), name_offsets=facts)


def main():
    os.makedirs(OUT, exist_ok=True)
    result_sets()
    readlob_reply()
    batch_replies()
    meru()
    for make in (topology, partition_hash, partition_range):
        for suffix, prefix in (("le", "<"), ("be", ">")):
            data, facts = make(Order(prefix))
            write("%s_%s" % (make.__name__, suffix), data, **facts)
    parameter_metadata()
    result_set_metadata()


if __name__ == "__main__":
    main()
