#!/usr/bin/env python3
"""Writes the expected packet trace of every golden packet (golden/*.trace).

An independent formatter of the packet trace text, written from its
description: the packet, segment and part lines, the name tables, the
attribute and command option sets, and the hex dump (per 16 bytes: the
offset as "%7X", "|", 16 hex pairs each followed by a space, "|" at column
55, the characters 32..127 as themselves and others as ".", "|" at column
72, spaces to column 79). Authentication parts (kind 33) show their length
only.

Segments are found as the packet layer finds them: the first at offset 0 of
the variable part, each next one right after the previous; one is taken only
when its header and its length lie inside m_VarpartLength and the bytes
received, its length is at least 24 and its stored offset is its place.
Parts are taken only when header and data (rounded up to 8) lie inside the
segment; a segment shorter than 40 bytes or without parts has none.

    python3 trace_format.py            # every packet of golden/manifest.txt
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")

SEGMENT_KINDS = {0: "NIL", 1: "CMD", 2: "RETURN", 3: "PROCCALL", 4: "PROCREPLY", 5: "ERROR"}
MESSAGE_TYPES = {
    0: "NIL", 2: "EXECUTEDIRECT", 3: "PREPARE", 5: "XA START", 6: "XA JOIN", 7: "XA COMMIT",
    8: "XA ROLLBACK", 13: "EXECUTE", 16: "READLOB", 17: "WRITELOB", 25: "PING", 65: "AUTHENTICATE",
    66: "CONNECT", 67: "COMMIT", 68: "ROLLBACK", 69: "CLOSERESULTSET", 70: "DROPSTATEMENTID",
    71: "FETCHNEXT", 72: "FETCHABSOLUTE", 73: "FETCHRELATIVE", 74: "FETCHFIRST", 75: "FETCHLAST",
    76: "FETCHLASTWITHROWNO", 77: "DISCONNECT", 78: "EXECUTE ITAB", 79: "FETCH NEXT ITAB",
    83: "XOPEN XA START", 84: "XOPEN XA END", 85: "XOPEN XA PREPARE", 86: "XOPEN XA COMMIT",
    87: "XOPEN XA ROLLBACK", 88: "XOPEN XA RECOVER", 89: "XOPEN XA FORGET",
}
PART_KINDS = {
    0: "NIL", 3: "COMMAND", 5: "RESULTSET", 6: "ERROR", 9: "COLUMN RESULT", 10: "STATEMENTID",
    11: "TRANSACTION ID", 12: "ROWSAFFECTED", 13: "RESULTSETID", 15: "TOPOLOGY INFORMATION",
    16: "TABLE LOCATION", 17: "READLOB REQUEST", 18: "READLOB REPLY", 24: "ITAB PARAMETER",
    25: "MERU INPUT STREAM", 26: "MERU OUTPUT STREAM", 27: "COMMANDINFO", 28: "WRITELOB REQUEST",
    29: "CLIENT CONTEXT", 30: "WRITELOB REPLY", 32: "PARAMETERS", 33: "AUTHENTICATION",
    34: "SESSION CONTEXT", 35: "CLIENTID", 38: "PROFILE", 39: "STATEMENT CONTEXT", 40: "PARTITION INFO",
    41: "OUTPUTPARAMETERS", 42: "CONNECTOPTIONS", 43: "COMMITOPTIONS", 44: "FETCHOPTIONS",
    45: "FETCHSIZE", 47: "PARAMETERMETADATA", 48: "RESULTSETMETADATA", 49: "FINDLOB REQUEST",
    50: "FINDLOB REPLY", 51: "ITAB SHARED MEMORY", 53: "ITAB CHUNK METADATA", 55: "ITAB METADATA",
    56: "ITAB RESULT CHUNK", 57: "CLIENT INFO", 58: "STREAM DATA", 60: "FDA REQUEST METADATA",
    61: "FDA REPLY METADATA", 62: "BATCH PREPARE", 63: "BATCH EXECUTE", 64: "TRANSACTION FLAGS",
    66: "ROWSLOTIMAGE RESULT", 68: "LOB FLAGS", 69: "RESULTSETOPTIONS", 70: "XA TRANSACTION INFO",
}
ATTRIBUTES = [(0x04, "FIRST_PACKET"), (0x02, "NEXT_PACKET"), (0x01, "LAST_PACKET"),
              (0x10, "RESULTSET_CLOSED"), (0x08, "ROW_NOT_FOUND")]
COMMAND_OPTIONS = [(0x01, "SELFETCH_OFF"), (0x20, "SCROLLABLE_CURSOR"), (0x08, "HOLD_OVER_COMMIT"),
                   (0x10, "EXECUTE_LOCALLY"), (0x04, "NO_RESULTSET_CLOSE")]


def named(table, value):
    return table.get(value, "INVALID(%d)" % value)


def bit_set(table, bits):
    if bits == 0:
        return "()"
    names = [name for bit, name in table if bits & bit]
    text = ""
    for i, name in enumerate(names):
        text += ("(" if i == 0 else "|") + name
    return text + ")"


def dump(data, padding):
    lines = []
    for start in range(0, len(data), 16):
        chunk = data[start:start + 16]
        cols = [" "] * 80
        cols[0:7] = list(("%7X" % start)[:7])
        cols[7] = "|"
        for j, b in enumerate(chunk):
            cols[8 + 3 * j:10 + 3 * j] = list("%02X" % b)
            cols[56 + j] = chr(b) if 32 <= b <= 127 else "."
        cols[55] = "|"
        cols[72] = "|"
        lines.append(" " * padding + "".join(cols))
    return lines


class Reader:
    def __init__(self, data, big_endian):
        self.data = data
        self.prefix = ">" if big_endian else "<"

    def get(self, fmt, offset):
        return struct.unpack_from(self.prefix + fmt, self.data, offset)[0]


def segments(r):
    """The segments the packet layer yields, in order, until one is missing."""
    varlen = min(r.get("I", 12), len(r.data) - 32)
    offset = 0
    while True:
        if offset + 24 > varlen:
            return
        at = 32 + offset
        length = r.get("I", at)
        if length < 24 or offset + length > varlen or r.get("I", at + 4) != offset:
            return
        yield at
        offset += length


def parts(r, seg):
    """The parts a segment yields, in order, until one is missing."""
    length = r.get("I", seg)
    count = r.get("H", seg + 8)
    if count == 0 or length < 40:
        return
    offset = 24
    while True:
        if offset + 16 > length:
            return
        blen = r.get("I", seg + offset + 8)
        if offset + 16 + ((blen + 7) & ~7) > length:
            return
        yield seg + offset
        if count == 1:
            return
        offset += 16 + ((blen + 7) & ~7)


def trace_part(r, out, number, p, limit):
    kind = r.data[p]
    blen = r.get("I", p + 8)
    args = r.get("h", p + 2)
    if args == -1:
        args = r.get("i", p + 4)
    out.append("      PART %d %s" % (number, named(PART_KINDS, kind)))
    out.append("        LENGTH: %d SIZE: %d" % (blen, r.get("I", p + 12)))
    out.append("        ARGUMENTS: %d" % args)
    out.append("        ATTRIBUTES: " + bit_set(ATTRIBUTES, r.data[p + 1]))
    out.append("        DATA:")
    data = r.data[p + 16:p + 16 + blen]
    if kind == 56:
        out.append("        skip tracing of compressed itab result chunk")
    elif kind == 33:
        out.append("      <Authentication part data suppressed, length = %d>" % blen)
    elif limit <= 0 or limit >= blen:
        out.extend(dump(data, 8))
    else:
        out.extend(dump(data[:limit], 8))
        out.append("      <Remaining part data suppressed due to trace packet size limit of = %d>" % limit)


def trace_parts(r, out, seg, limit):
    count = r.get("H", seg + 8)
    found = list(parts(r, seg))
    for k in range(1, count + 1):
        if k > len(found):
            out.append("        PART ***INVALID ***")
            return
        trace_part(r, out, k, found[k - 1], limit)


def head_lines(r, out, seg, number):
    out.append("      LENGTH: %d OFFSET: %d" % (r.get("I", seg), r.get("I", seg + 4)))
    stored = r.get("h", seg + 10)
    out.append("      NO OF PARTS: %d NUMBER: %d%s" % (r.get("H", seg + 8), stored, "" if stored == number else "(!)"))


def trace(data, request, big_endian, limit=-1):
    r = Reader(data, big_endian)
    tag = "REQUEST" if request else "REPLY"
    out = ["<%s>" % tag]
    out.append("  SESSION ID: %d PACKET COUNT: %d" % (r.get("Q", 0), r.get("i", 8)))
    out.append("  VARPART LENGTH: %d VARPART SIZE: %d" % (r.get("I", 12), r.get("I", 16)))
    count = r.get("H", 20)
    out.append("  NO OF SEGMENTS: %d" % count)
    found = list(segments(r))
    for i in range(1, count + 1):
        if i > len(found):
            out.append("    SEGMENT %d OF %d INVALID" % (i, count))
            return "\n".join(out) + "\n"
        seg = found[i - 1]
        kind = SEGMENT_KINDS.get(data[seg + 12], "INVALID")
        if request:
            out.append("    SEGMENT %d OF %d MESSAGE TYPE: %s" % (i, count, named(MESSAGE_TYPES, data[seg + 13])))
            head_lines(r, out, seg, i)
            out.append("      KIND: %s AUTCOMMIT: %s" % (kind, "1" if data[seg + 14] else "0"))
            out.append("      OPTIONS: " + bit_set(COMMAND_OPTIONS, data[seg + 15]))
            trace_parts(r, out, seg, limit)
        elif data[seg + 12] in (2, 5):
            out.append("    SEGMENT %d" % i)
            head_lines(r, out, seg, i)
            out.append("      KIND: " + kind)
            out.append("      FUNCTION CODE: %d" % r.get("h", seg + 14))
            trace_parts(r, out, seg, limit)
        else:
            out.append("    SEGMENT %d      KIND: %s" % (i, kind))
    out.append("</%s>" % tag)
    return "\n".join(out) + "\n"


def main():
    with open(os.path.join(GOLDEN, "manifest.txt")) as manifest:
        for line in manifest:
            if line.startswith("#") or not line.strip():
                continue
            name, direction, order, limit = line.split()
            with open(os.path.join(GOLDEN, name + ".bin"), "rb") as f:
                data = f.read()
            text = trace(data, direction == "request", order == "big", int(limit))
            with open(os.path.join(GOLDEN, name + ".trace"), "w", newline="\n") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
