#!/usr/bin/env python3
"""Writes the requests of a password logon as the wire layout gives them,
with the packet writer of the protocol tests (golden_packets.py), for the
values a test run chose (tokens, client id, user). Prints the packet as hex.

    logon_packets.py authenticate CAPACITY VERSION PROGRAM TOKEN_HEX
    logon_packets.py connect CAPACITY SESSION_ID TOKEN_HEX CLIENT_ID OS_USER

AUTHENTICATE (message type 65): session id 0, packet count 0; the client
context part (29) with the options client version (1), client type "ODBC"
(2) and the program (3) as STRING items; the authentication part (33) with
the token as its one argument.

CONNECT (66): the session id of the first reply; the client context part
with no arguments; the authentication part; the connect options part (42)
with the options a URI without arguments gives, in their order; the client
id part (35).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "api",
                                "Communication", "Protocol"))
import golden_packets as g  # noqa: E402

LE = g.Order("<")


def authenticate(capacity, version, program, token):
    p = g.Packet(LE, capacity)
    p.request_segment(65)
    items = [(1, g.STRING, version.encode()), (2, g.STRING, b"ODBC"), (3, g.STRING, program.encode())]
    p.part(29, g.options(LE, items), len(items))
    p.part(33, token, 1)
    return p.build()


def connect(capacity, session_id, token, client_id, os_user):
    p = g.Packet(LE, capacity, session_id=session_id)
    p.request_segment(66)
    p.part(29, b"", 0)
    p.part(33, token, 1)
    options = [
        (2, g.BOOLEAN, False),   # complete array execution
        (12, g.INT, 1),          # data format version
        (23, g.INT, 6),          # data format version 2
        (10, g.BOOLEAN, False),  # large number of parameters
        (14, g.BOOLEAN, True),   # select for update
        (30, g.BOOLEAN, False),  # non-transactional prepare
        (17, g.INT, 4),          # distribution protocol version
        (32, g.STRING, os_user.encode()),
        (35, g.BOOLEAN, True),   # update topology anywhere
    ]
    p.part(42, g.options(LE, options), len(options))
    p.part(35, client_id.encode(), 1)
    return p.build()


def main():
    kind = sys.argv[1]
    if kind == "authenticate":
        data = authenticate(int(sys.argv[2]), sys.argv[3], sys.argv[4], bytes.fromhex(sys.argv[5]))
    else:
        data = connect(int(sys.argv[2]), int(sys.argv[3]), bytes.fromhex(sys.argv[4]), sys.argv[5], sys.argv[6])
    print(data.hex())


if __name__ == "__main__":
    main()
