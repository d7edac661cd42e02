#!/usr/bin/env python3
"""Writer and reader of logon tokens, written from the token format's table,
and the generator of golden_tokens.inc, the known answers of the codec and
manager tests.

Token: a 2-byte parameter count written low byte first (read: byte 0 when it
is non-zero, then byte 1 must be 0; else byte 1), then the parameters, each
a length prefix and its bytes, nothing behind the last one. Prefix: one byte
for lengths 0..250 except 246 and 247; else 0xFF and two bytes high first.
The reader also takes 0xF6 + two bytes low first and 0xF7 + four bytes low
first. Tokens longer than 1 MiB are refused.

Run: python3 token_model.py > golden_tokens.inc
     python3 token_model.py --seeds ../../../fuzz/Authentication/corpus/token_codec_fuzz
(the second writes the fuzz target's seed inputs: a settings byte, then two
tokens).
"""
import os
import hashlib
import random
import struct
import sys

MAX_TOKEN = 0x100000


def write(params):
    out = bytearray(struct.pack('<H', len(params)))
    for p in params:
        n = len(p)
        if n <= 250 and n not in (246, 247):
            out += bytes([n])
        elif n <= 0xFFFF:
            out += b'\xff' + struct.pack('>H', n)
        else:
            raise ValueError('parameter too long for the writer')
        out += p
    return bytes(out)


class Refused(Exception):
    pass


def read(token):
    """The parameters of token, or Refused with the reason."""
    if len(token) == 0:
        raise Refused('empty')
    if len(token) > MAX_TOKEN:
        raise Refused('too big')
    if len(token) < 2:
        raise Refused('no header')
    b0, b1 = token[0], token[1]
    if b0 and b1:
        raise Refused('count > 255')
    count = b0 or b1
    params = []
    i = 2
    while i < len(token):
        if len(params) == count:
            raise Refused('more parameters than the header')
        kind = token[i]
        if kind == 0xF6:
            if i + 3 > len(token):
                raise Refused('prefix cut')
            n = struct.unpack('<H', token[i + 1:i + 3])[0]
            i += 3
        elif kind == 0xF7:
            if i + 5 > len(token):
                raise Refused('prefix cut')
            n = struct.unpack('<I', token[i + 1:i + 5])[0]
            i += 5
        elif kind == 0xFF:
            if i + 3 > len(token):
                raise Refused('prefix cut')
            n = struct.unpack('>H', token[i + 1:i + 3])[0]
            i += 3
        else:
            n = kind
            i += 1
        if n > len(token) - i:
            raise Refused('parameter runs past the end')
        params.append(bytes(token[i:i + n]))
        i += n
    if len(params) != count:
        raise Refused('fewer parameters than the header')
    return params


def pattern(n, mult, add):
    return bytes((i * mult + add) & 0xFF for i in range(n))


# ---- C++ output ----------------------------------------------------------------

def c_param(p, spec=None):
    """A Param row: hex for short parameters, the pattern otherwise."""
    if spec is not None:
        n, mult, add = spec
        return '{nullptr, %d, %d, %d}' % (n, mult, add)
    return '{"%s", 0, 0, 0}' % p.hex()


def writer_rows():
    rows = []

    def row(name, params, specs=None):
        specs = specs or [None] * len(params)
        token = write(params)
        shown = token.hex() if len(token) <= 600 else ''
        rows.append('  {"%s", {%s}, "%s", %d, "%s"},' % (
            name, ', '.join(c_param(p, s) for p, s in zip(params, specs)), shown, len(token),
            hashlib.sha256(token).hexdigest()))

    row('abc', [b'abc'])
    row('empty parameter', [b''])
    row('logon name and two pairs', [b'Alice', b'SCRAMSHA256', pattern(64, 7, 1), b'SCRAMMD5', pattern(64, 7, 1)])
    for n in (245, 246, 247, 248, 250, 251, 255, 256, 300):
        row('length %d' % n, [pattern(n, 3, n & 0xFF)], [(n, 3, n & 0xFF)])
    for n in (4096, 65534, 65535):
        row('length %d' % n, [pattern(n, 5, 9)], [(n, 5, 9)])
    row('255 parameters', [bytes([i]) for i in range(255)])
    rng = random.Random(20240611)
    for k in range(12):
        specs = []
        for _ in range(rng.randint(1, 9)):
            n = rng.choice([0, 1, 2, rng.randint(0, 250), rng.randint(246, 260), rng.randint(251, 3000)])
            specs.append((n, rng.randint(1, 255), rng.randint(0, 255)))
        params = [pattern(*s) for s in specs]
        row('random %d' % k, params, specs)
    return rows


def reader_rows():
    rows = []

    def row(name, token_head, tail=None):
        tail_spec = tail or (0, 0, 0)
        token = bytes.fromhex(token_head) + pattern(*tail_spec)
        try:
            params = read(token)
            verdict, shown = 'true', params
        except Refused:
            verdict, shown = 'false', []
        specs = []
        for p in shown:
            if len(p) > 300 and tail is not None:
                # A parameter cut from the pattern tail: the same pattern.
                specs.append(c_param(p, (len(p), tail_spec[1], tail_spec[2])))
            else:
                specs.append(c_param(p))
        rows.append('  {"%s", "%s", {%d, %d, %d}, %s, {%s}},' % (
            name, token_head, tail_spec[0], tail_spec[1], tail_spec[2], verdict, ', '.join(specs)))

    row('abc', '0100036162 63'.replace(' ', ''))
    row('0xFF form 300', '0100ff012c', (300, 11, 2))
    row('0xF6 form 300', '0100f62c01', (300, 11, 2))
    row('0xF7 form 300', '0100f72c010000', (300, 11, 2))
    row('0xFF form with a short length', '0100ff0003414243')
    row('0xF6 form with a short length', '0100f60300414243')
    row('0xF7 form with a zero length', '0100f700000000')
    row('count in byte 1', '0002026869024142')
    row('count in byte 0', '0200026869024142')
    row('header 01 02', '01020161')
    row('header 00 00', '0000')
    row('header 00 00 with a byte behind', '000001')
    row('one byte', '01')
    row('header 1, two parameters', '01000161026263')
    row('header 2, one parameter', '0200036162 63'.replace(' ', ''))
    row('length runs past the end', '010005616263')
    row('0xFF prefix cut', '0100ff01')
    row('0xF6 prefix cut', '0100f6')
    row('0xF7 prefix cut', '0100f7010000')
    row('0xF7 length 4 GiB - 1', '0100f7ffffffff61')
    # Each length check at its edge: a prefix with none, one too few and
    # exactly its further bytes behind it; a parameter one byte short and
    # exactly as long as its prefix says, in every prefix form.
    row('0xF6 prefix with one byte', '0100f605')
    row('0xF6 prefix with its two bytes', '0100f60000')
    row('0xFF prefix alone', '0100ff')
    row('0xFF prefix with its two bytes', '0100ff0000')
    row('0xF7 prefix alone', '0100f7')
    row('one-byte length one byte short', '010004616263')
    row('0xFF length one byte short', '0100ff0004616263')
    row('0xF6 length one byte short', '0100f60400616263')
    row('0xF7 length one byte short', '0100f704000000616263')
    row('0xF7 length exactly', '0100f703000000616263')
    row('second prefix cut', '02000161f605')
    row('empty parameters', '0300000000')
    row('prefix 0xFE is a length', '0100fe', (254, 1, 0))
    # Whole tokens at the size limit: one 0xF7 parameter filling them.
    row('1048576 bytes', '0100f7' + struct.pack('<I', MAX_TOKEN - 7).hex(), (MAX_TOKEN - 7, 13, 5))
    row('1048577 bytes', '0100f7' + struct.pack('<I', MAX_TOKEN - 6).hex(), (MAX_TOKEN - 6, 13, 5))
    return rows


# Manager exchanges: the scripted methods' outputs, and the tokens the
# managers must put on the wire. Names and data are those of
# ManagerExchange_test.cpp.
def exchange_rows():
    rows = []

    def token(name, params):
        rows.append('  {"%s", "%s"},' % (name, write(params).hex()))

    a1 = [b'SCRIPTA', b'a-first']
    b1 = [b'SCRIPTB', b'b-first']
    token('round trips: request 1', [b'Alice'] + a1 + b1)
    token('round trips: pair A', a1)
    token('round trips: pair B', b1)
    token('round trips: reply 1', [b'SCRIPTB', b'B-challenge'])
    token('round trips: request 2', [b'Alice', b'SCRIPTB', b'b-second'])
    token('round trips: method input 2', [b'SCRIPTB', b'b-second'])
    token('round trips: reply 2', [b'SCRIPTB', b'B-done'])
    token('no logon name: request 1', [b''] + a1 + b1)
    token('learned name: request 2', [b'bob@idp', b'SCRIPTA', b'a-final'])
    # The client tokens of the external-name exchange, written with the count
    # in byte 1 of the header.
    ext = [b'', b'SCRIPTA', b'cert-chain', b'SCRIPTB', b'assertion']
    t = bytearray(write(ext))
    t[0], t[1] = 0, t[0]
    rows.append('  {"external names: request 1 (count in byte 1)", "%s"},' % bytes(t).hex())
    token('external names: pair A', ext[1:3])
    token('external names: pair B', ext[3:5])
    token('external names: reply 1', [b'SCRIPTA', b'welcome'])
    token('x509: request 1', [b'', b'SCRIPTX', b'chain'])
    token('x509: reply 1', [b'SCRIPTX', b'accepted'])
    token('x509: request 2', [b'', b'SCRIPTX', b'connect'])
    token('x509: method input 2', [b'SCRIPTX', b'connect'])
    token('x509: reply 2', [b'SCRIPTX', b'connected'])
    external_rows(token)
    return rows


# The tokens of the SAML and logon-ticket methods (MethodExternal_test.cpp):
# a short and a long secret (the long one needs the 0xFF prefix), the
# server's replies, and replies of the wrong shape.
SHORT_ASSERTION = b'<saml:Assertion ID="a-1">alice</saml:Assertion>'
LONG_ASSERTION = (b'<saml:Assertion ID="a-2">' + b'<saml:Attribute Name="group">admins</saml:Attribute>' * 12 +
                  b'</saml:Assertion>')
SHORT_TICKET = bytes(range(1, 41))
LONG_TICKET = bytes((i * 7 + 3) % 256 for i in range(700))
COOKIE = b'0123456789abcdef0123456789ABCDEF'


def external_rows(token):
    assert len(LONG_ASSERTION) > 250 and len(LONG_TICKET) > 250
    for name, short, long in (('SAML', SHORT_ASSERTION, LONG_ASSERTION), ('QORLogon', SHORT_TICKET, LONG_TICKET)):
        n = name.encode()
        token(name + ': token 1, short secret', [n, short])
        token(name + ': token 1, long secret', [n, long])
        token(name + ': token 1, empty secret', [n, b''])
        token(name + ': token 2', [n, b'ALICE'])
        token(name + ': token 3', [n, b''])
        token(name + ': token 4', [n, COOKIE])
        token(name + ': token 4 without cookie', [n])
        token(name + ': reply with 3 parameters', [n, b'ALICE', b'x'])
        token(name + ': reply in lower case', [name.lower().encode(), b'ALICE'])


def self_test():
    assert write([b'abc']) == bytes.fromhex('010003616263')
    assert write([pattern(300, 1, 0)])[2:5] == bytes.fromhex('ff012c')
    assert write([pattern(246, 1, 0)])[2:5] == bytes.fromhex('ff00f6')
    assert write([pattern(250, 1, 0)])[2] == 0xFA
    assert read(bytes.fromhex('0000')) == []
    rng = random.Random(7)
    for _ in range(500):
        params = [pattern(rng.choice([0, 5, 246, 247, 251, 700]), rng.randint(1, 9), rng.randint(0, 9))
                  for _ in range(rng.randint(0, 12))]
        assert read(write(params)) == params


def write_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    tokens = [
        write([b'abc']),
        write([b'Alice', b'SCRAMSHA256', pattern(64, 7, 1), b'SCRAMMD5', pattern(64, 7, 1)]),
        write([pattern(300, 3, 1), b'', pattern(246, 5, 2)]),
        bytes.fromhex('0002026869024142'),
        bytes.fromhex('0100f62c01') + pattern(300, 11, 2),
        bytes.fromhex('0100f70300000041424301'),
        bytes.fromhex('0000'),
        bytes.fromhex('0100f605'),
    ]
    n = 0
    for i, first in enumerate(tokens):
        second = tokens[(i + 1) % len(tokens)]
        whole = first + second
        # Bits 0-3 split the input after the first token (in sixteenths,
        # rounded down, so the split lands at or before its end).
        split = (16 * len(first)) // len(whole)
        for splice in (0, 1, 2):
            settings = (splice << 4) | split
            with open(os.path.join(folder, 'seed-%02d' % n), 'wb') as f:
                f.write(bytes([settings]) + whole)
            n += 1


def main():
    self_test()
    if len(sys.argv) == 3 and sys.argv[1] == '--seeds':
        write_seeds(sys.argv[2])
        return
    out = sys.stdout
    out.write('// Generated by token_model.py (python3 token_model.py > golden_tokens.inc); do not edit.\n')
    out.write('// Tokens of the python writer: name, parameters, token hex (short ones), length, SHA-256.\n')
    out.write('static const GoldenWrite kGoldenWrites[] = {\n%s\n};\n' % '\n'.join(writer_rows()))
    out.write('// Tokens for the python reader: name, head hex, pattern tail, accepted, parameters.\n')
    out.write('static const GoldenRead kGoldenReads[] = {\n%s\n};\n' % '\n'.join(reader_rows()))
    out.write('// Tokens of the manager exchanges.\n')
    out.write('static const GoldenToken kGoldenExchange[] = {\n%s\n};\n' % '\n'.join(exchange_rows()))


if __name__ == '__main__':
    main()
