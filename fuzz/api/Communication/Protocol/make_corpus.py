#!/usr/bin/env python3
"""Writes the seed corpora of the protocol fuzz targets (corpus/<target>/)
from the golden packets of the protocol tests: whole packets for the trace,
segments for the part walk, and part data with its argument count for the
part readers, each in the input layout its target describes.

    python3 make_corpus.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "..", "..", "..", "tests", "api", "Communication", "Protocol", "golden")
CORPUS = os.path.join(HERE, "corpus")


def golden():
    with open(os.path.join(GOLDEN, "manifest.txt")) as manifest:
        for line in manifest:
            if line.startswith("#") or not line.strip():
                continue
            name, direction, order, _ = line.split()
            with open(os.path.join(GOLDEN, name + ".bin"), "rb") as f:
                yield name, direction == "request", order == "big", f.read()


def segments(data, big):
    o = ">" if big else "<"
    offset = 32
    for _ in range(struct.unpack_from(o + "H", data, 20)[0]):
        if offset + 24 > len(data):
            return
        length = struct.unpack_from(o + "I", data, offset)[0]
        if length < 24 or offset + length > len(data):
            return
        yield data[offset:offset + length]
        offset += length


def parts(segment, big):
    o = ">" if big else "<"
    offset = 24
    for _ in range(struct.unpack_from(o + "H", segment, 8)[0]):
        if offset + 16 > len(segment):
            return
        kind = segment[offset]
        count = struct.unpack_from(o + "h", segment, offset + 2)[0]
        if count == -1:
            count = struct.unpack_from(o + "i", segment, offset + 4)[0]
        length = struct.unpack_from(o + "I", segment, offset + 8)[0]
        yield kind, count, segment[offset + 16:offset + 16 + length]
        offset += 16 + ((length + 7) & ~7)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Part kinds each part reader's target takes as seeds.
READERS = {
    "protocol_variable_field_fuzz": {11, 57},
    "protocol_options_fuzz": {15, 29, 38, 39, 42, 44, 64},
    "protocol_error_part_fuzz": {6},
    "protocol_readlob_reply_fuzz": {18, 28},
}

# Kinds whose data the typed part readers take, with a 4-byte count: ids,
# counts, table locations, write-LOB reply ids, partition information,
# fetch size, metadata, find-LOB offsets, table stream and fast data
# access records.
TYPED_PARTS = {10, 12, 13, 16, 30, 40, 45, 47, 48, 50, 51, 53, 56, 60, 61}
TYPED_PART_FILES = ["parameter_metadata", "result_set_metadata", "partition_hash_le", "partition_range_le",
                    "rows_affected_9"]


def main():
    for name, request, big, data in golden():
        settings = (1 if big else 0) | (2 if request else 0)
        write("protocol_packet_trace_fuzz", name, bytes([settings]) + data)
        write("protocol_packet_trace_fuzz", name + "_limit8", bytes([settings | 8 << 2]) + data)
        for i, segment in enumerate(segments(data, big)):
            write("protocol_part_walk_fuzz", "%s_segment%d" % (name, i), bytes([1 if big else 0]) + segment)
            if big:
                continue
            for k, (kind, count, pdata) in enumerate(parts(segment, big)):
                for target, kinds in READERS.items():
                    if kind in kinds:
                        seed = struct.pack("<H", count % 64) + pdata
                        write(target, "%s_segment%d_entry%d" % (name, i, k), seed)
                if kind in TYPED_PARTS:
                    seed = struct.pack("<i", count) + pdata
                    write("protocol_typed_parts_fuzz", "%s_segment%d_entry%d" % (name, i, k), seed)
    # The metadata and partition parts of the golden part files.
    for part in TYPED_PART_FILES:
        with open(os.path.join(GOLDEN, "parts", part + ".txt")) as f:
            count = int(dict(line.split(None, 1) for line in f if line.strip())["count"])
        with open(os.path.join(GOLDEN, "parts", part + ".bin"), "rb") as f:
            write("protocol_typed_parts_fuzz", part, struct.pack("<i", count) + f.read())
    # Rows of the older field encoding.
    write("protocol_variable_field_fuzz", "rows", b"\x02\x00" + b"\x02\x00\x03abc\xfe\x01\x00\xff\x05\x00hello")


if __name__ == "__main__":
    main()
