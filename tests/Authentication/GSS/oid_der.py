#!/usr/bin/env python3
"""Writes oid_der.txt: dotted object identifiers and their DER contents octets
(ITU-T X.690 8.19: first octet 40 * arc1 + arc2, each further arc in base 128,
most significant group first, bit 8 set on all octets of an arc but its last).
Written from the standard, independently of the code under test.

    python3 oid_der.py > oid_der.txt
"""

OIDS = [
    "0.0", "0.39", "1.0", "1.39", "1.2.0", "1.2.127", "1.2.128", "1.2.16383", "1.2.16384",
    "1.2.2097151", "1.2.2097152", "1.2.268435455", "1.2.268435456", "1.2.4294967295",
    "1.2.840.113554.1.2.2", "1.3.6.1.5.5.2", "1.2.840.113554.1.2.2.1", "1.2.840.113554.1.2.1.4",
    "1.3.6.1.4.1.2937.4810.2", "1.2.826.0.1.1467493.5.1", "1.2.392.200003.2.2.2.1",
    "1.3.12.1.46.1.50.2", "1.2.456.113554.1.2.2", "1.3.5.1.5.2", "1.2.3.4.5.6.7.8.9.10.11.12",
]


def der(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        groups = [arc & 0x7F]
        arc >>= 7
        while arc:
            groups.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out.extend(reversed(groups))
    return bytes(out)


for o in OIDS:
    print(o, der(o).hex().upper())
