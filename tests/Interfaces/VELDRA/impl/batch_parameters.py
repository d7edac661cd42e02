#!/usr/bin/env python3
"""Writes the golden parameters part of the batch tests.

An independent writer, on struct alone, of the parameter rows that the
client library's integer and string translators put into a parameters part
(part kind 32): per field the type code, then the value, little-endian:

    INT       3, 4-byte signed value             null: the single byte 131
    VARCHAR1  9, length (1 byte up to 245; 246 and 2 bytes up to 65535;
              247 and 4 bytes above), the bytes  null: the single byte 137

The rows (columns INT, VARCHAR1, INT; None is null) are the table ROWS
below, which the test binds in the same order. Output beside the other
golden parts: batch_params.bin (the part data) and batch_params.txt
("count" rows, "row_end" the offset after each row). Regenerate with:

    python3 batch_parameters.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "..", "api", "Communication", "Protocol", "golden", "parts")

ROWS = [
    (1, b"abc", -7),
    (None, b"", 2147483647),
    (-2147483648, b"x" * 245, 0),
    (42, b"y" * 246, None),
    (5, None, 6),
    (7, b"z" * 300, -1),
]


def int_field(value):
    if value is None:
        return bytes([3 + 128])
    return bytes([3]) + struct.pack("<i", value)


def varchar_field(value):
    if value is None:
        return bytes([9 + 128])
    n = len(value)
    if n <= 245:
        head = bytes([n])
    elif n <= 65535:
        head = bytes([246]) + struct.pack("<H", n)
    else:
        head = bytes([247]) + struct.pack("<I", n)
    return bytes([9]) + head + value


def main():
    data = b""
    ends = []
    for a, b, c in ROWS:
        data += int_field(a) + varchar_field(b) + int_field(c)
        ends.append(len(data))
    with open(os.path.join(OUT, "batch_params.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(OUT, "batch_params.txt"), "w") as f:
        f.write("length %d\n" % len(data))
        f.write("count %d\n" % len(ROWS))
        f.write("row_end %s\n" % " ".join(str(e) for e in ends))


if __name__ == "__main__":
    main()
