#!/usr/bin/env python3
"""Model of the password logons (SCRAMSHA256, SCRAMMD5) and of session cookie
hashes, with hashlib and hmac, and the generator of golden_password.inc, the
known answers of the method, exchange and cookie tests.

The logon computation, for hash H and keyed hash HMAC(key, message):
  salted     = HMAC(password, salt)
  client key = H(salted)
  verifier   = H(client key)                    (stored by the server)
  shared key = HMAC(verifier, salt + server challenge + client challenge)
  proof      = client key XOR shared key

Tokens (token_model.write):
  1 client  [name, client challenge (64)]
  2 server  [name, [salt, server challenge]]
  3 client  [name, [proof]]
  4 server  [name, empty]
  V         SHA-256: [b'$1', salt (16), verifier (32)]; MD5: [salt (8), verifier (16)]
The client challenge is the logon name's first 64 bytes, filled up with
random bytes. A client takes a reply parameter of length L when
((L - base) mod 2**32) mod modulus == 0 (SHA-256: 51, 17; MD5: 35, 9) and
the parameter is a token of exactly 2 parameters.

Random bytes in the tests come from a deterministic source: the bytes of its
call c (counted from 0 from the moment a test installs it) are
(7 * i + 13 * c + 1) mod 256 for i = 0, 1, ...

The plain password logon sends [b'PLAINPASSWORD', b'ABC'], is answered with
[b'PLAINPASSWORD', b'BBBBBBBB'], sends [b'PLAINPASSWORD', password] and is
answered with [b'PLAINPASSWORD', b''].

A session cookie is 32 lower-case hex digits of 16 random bytes (the source's
bytes XOR the crypto provider's); the catalog stores hashlib.sha256 of those
32 characters as 64 lower-case hex digits.

Run: python3 password_model.py > golden_password.inc
     python3 password_model.py --seeds ../../../fuzz/Authentication/corpus/password_methods_fuzz
(the second writes the fuzz target's seed inputs: a selector byte, then
tokens, each with a 2-byte length low byte first).
"""
import hashlib
import hmac
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from token_model import write, read  # noqa: E402

FAMILIES = {
    'SCRAMSHA256': dict(hash='sha256', salt=16, schal=48, base=51, modulus=17, identifier=b'$1'),
    'SCRAMMD5': dict(hash='md5', salt=8, schal=32, base=35, modulus=9, identifier=None),
}

PASSWORD = b'Manager1'
WRONG_PASSWORD = b'Manager2'
NAME = b'SYSTEM'
LONG_NAME = (b'user.with.a.rather.long.logon.name-' * 2)[:70]
FIXED_SALT = {'SCRAMSHA256': bytes(range(0x10, 0x20)), 'SCRAMMD5': bytes(range(0x20, 0x28))}
PROVIDER_BYTES = bytes(range(0xA0, 0xB0))


def source(call, n):
    return bytes((7 * i + 13 * call + 1) & 0xFF for i in range(n))


def H(family, data):
    return hashlib.new(FAMILIES[family]['hash'], data).digest()


def HMAC(family, key, data):
    return hmac.new(key, data, FAMILIES[family]['hash']).digest()


def verifier_of(family, password, salt):
    salted = HMAC(family, password, salt)
    return H(family, H(family, salted))


def proof_of(family, password, salt, schal, cchal):
    client_key = H(family, HMAC(family, password, salt))
    shared = HMAC(family, H(family, client_key), salt + schal + cchal)
    return bytes(a ^ b for a, b in zip(client_key, shared))


def verifier_token(family, password, salt):
    f = FAMILIES[family]
    params = [salt, verifier_of(family, password, salt)]
    if f['identifier'] is not None:
        params.insert(0, f['identifier'])
    return write(params)


def client_challenge(name, call):
    head = name[:64]
    return head + (source(call, 64 - len(head)) if len(head) < 64 else b'')


def rule_passes(family, length):
    f = FAMILIES[family]
    return ((length - f['base']) % 2 ** 32) % f['modulus'] == 0


def sub_token_of_length(length, count):
    """A token of count parameters that is exactly length bytes long, the
    first parameter as long as possible up to 16; None when there is none."""
    for first in range(min(16, length), -1, -1):
        for rest in range(0, length + 1):
            params = [bytes(range(0x40, 0x40 + first))] + [bytes((0x80 + i) & 0xFF for i in range(rest))] + \
                [b'x'] * (count - 2)
            token = write(params)
            if len(token) == length:
                return token
            if len(token) > length:
                break
    return None


def c_str(b):
    return '"%s"' % b.hex()


def family_rows(family):
    f = FAMILIES[family]
    salt = FIXED_SALT[family]
    name = family.encode()
    cchal = client_challenge(NAME, 0)
    schal = source(0, f['schal'])
    proof = proof_of(family, PASSWORD, salt, schal, cchal)
    rows = [
        ('verifier', verifier_token(family, PASSWORD, salt)),
        ('verifier, salt from the source', verifier_token(family, PASSWORD, source(0, f['salt']))),
        ('token 1', write([name, cchal])),
        ('token 1, long name', write([name, client_challenge(LONG_NAME, 0)])),
        ('token 2', write([name, write([salt, schal])])),
        ('token 2, no stored verifier', write([name, write([source(1, f['salt']), schal])])),
        ('token 3', write([name, write([proof])])),
        ('token 3, wrong password', write([name, write([proof_of(family, WRONG_PASSWORD, salt, schal, cchal)])])),
        ('token 4', write([name, b''])),
        ('proof', proof),
    ]
    return rows


def reply_rows(family):
    """Replies [name, parameter of length L] for the client's length rule, the
    verdict and, when accepted, the token 3 that must follow."""
    name = family.encode()
    cchal = client_challenge(NAME, 0)
    rows = []
    cases = [(n, 2) for n in (0, 3, 4, 13, 16, 17, 22, 31, 33, 34, 35, 44, 50, 51, 52, 53, 67, 68, 69, 85, 102,
                              119, 254, 255, 256, 306, 1000)]
    cases += [(85, 3), (53, 3), (68, 3), (44, 3)]
    for length, count in cases:
        param = sub_token_of_length(length, count) if length >= 4 else bytes(range(length))
        assert param is not None and len(param) == length
        accepted = rule_passes(family, length) and len(read(param)) == 2
        token3 = b''
        if accepted:
            salt, schal = read(param)
            token3 = write([name, write([proof_of(family, PASSWORD, salt, schal, cchal)])])
        rows.append('  {"%s", %d, %d, %s, %s, %s},' % (family, length, count, c_str(write([name, param])),
                                                     'true' if accepted else 'false', c_str(token3)))
    return rows


def exchange_rows():
    """Both managers in one process: the client's two methods draw source calls
    0 (SCRAMSHA256) and 1 (SCRAMMD5), then the server draws call 2."""
    fam = 'SCRAMSHA256'
    salt = FIXED_SALT[fam]
    c256 = client_challenge(NAME, 0)
    cmd5 = client_challenge(NAME, 1)
    schal = source(2, FAMILIES[fam]['schal'])
    proof = proof_of(fam, PASSWORD, salt, schal, c256)
    return [
        ('request 1', write([NAME, b'SCRAMSHA256', c256, b'SCRAMMD5', cmd5])),
        ('reply 1', write([b'SCRAMSHA256', write([salt, schal])])),
        ('request 2', write([NAME, b'SCRAMSHA256', write([proof])])),
        ('request 2, wrong password',
         write([NAME, b'SCRAMSHA256', write([proof_of(fam, WRONG_PASSWORD, salt, schal, c256)])])),
        ('reply 2', write([b'SCRAMSHA256', b''])),
        ('request 1, SCRAMMD5 alone', write([NAME, b'SCRAMMD5', client_challenge(NAME, 0)])),
    ] + cookie_exchange_rows()


def cookie_exchange_rows():
    """A cookie logon of user scott from process 4242 on client.example with the
    cookie the server made from the source and the provider."""
    cookie = bytes(a ^ b for a, b in zip(source(0, 16), PROVIDER_BYTES)).hex().encode()
    return [
        ('cookie: request 1', write([b'scott', b'SessionCookie', cookie + b'4242@client.example'])),
        ('cookie: reply 1', write([b'SessionCookie', b''])),
        ('cookie: request 2', write([b'scott', b'SessionCookie', b''])),
        ('cookie: reply 2', write([b'SessionCookie', b''])),
    ]


def plain_rows():
    """The plain password logon: the password itself goes to the server."""
    name = b'PLAINPASSWORD'
    return [
        ('token 1', write([name, b'ABC'])),
        ('token 2', write([name, b'BBBBBBBB'])),
        ('token 3', write([name, PASSWORD])),
        ('token 4', write([name, b''])),
    ]


def cookie_rows():
    made = bytes(a ^ b for a, b in zip(source(0, 16), PROVIDER_BYTES)).hex()
    texts = [('made from the source and the provider', made), ('all zero digits', '0' * 32),
             ('counting digits', '0123456789abcdef' * 2), ('all f', 'f' * 32)]
    return [(name, text, hashlib.sha256(text.encode('ascii')).hexdigest()) for name, text in texts]


def write_seeds(folder):
    os.makedirs(folder, exist_ok=True)

    def tok(family, name):
        return dict(family_rows(family))[name]

    plain = dict(plain_rows())
    cookie_pair = write([b'SessionCookie', b'0123456789abcdef0123456789abcdef4242@client.example'])
    seeds = []
    for selector, family in ((0, 'SCRAMSHA256'), (2, 'SCRAMMD5')):
        seeds.append((selector, [tok(family, 'token 2'), tok(family, 'token 4')]))
        seeds.append((selector | 0x80, [tok(family, 'token 2'), tok(family, 'token 2')]))
        seeds.append((selector + 1, [tok(family, 'token 1'), tok(family, 'token 3')]))
        seeds.append((selector + 1, [tok(family, 'token 1'), tok(family, 'token 3, wrong password')]))
    seeds.append((4, [plain['token 2'], b'x']))
    seeds.append((5, [plain['token 1'], plain['token 3']]))
    seeds.append((0x85, [plain['token 1'], plain['token 3']]))
    seeds.append((6, [cookie_pair, write([b'SessionCookie', b''])]))
    seeds.append((6, [write([b'SessionCookie', b'0123456789abcdef0123456789abcdef@h']), b'-42']))
    seeds.append((7, [tok('SCRAMSHA256', 'verifier'), tok('SCRAMMD5', 'verifier'),
                      write([b'x', bytes(8), bytes(16)])]))
    for n, (selector, tokens) in enumerate(seeds):
        data = bytes([selector]) + b''.join(struct.pack('<H', len(t)) + t for t in tokens)
        with open(os.path.join(folder, 'seed-%02d' % n), 'wb') as f:
            f.write(data)


def self_test():
    # HMAC-SHA-256 of RFC 4231, test case 2, through the same helper.
    assert HMAC('SCRAMSHA256', b'Jefe', b'what do ya want for nothing?').hex() == \
        '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'
    # HMAC-MD5 of RFC 2202, test case 2.
    assert HMAC('SCRAMMD5', b'Jefe', b'what do ya want for nothing?').hex() == '750c783e6ab0b503eaa86e310a5db738'
    for fam in FAMILIES:
        assert len(verifier_token(fam, PASSWORD, FIXED_SALT[fam])) == {'SCRAMSHA256': 55, 'SCRAMMD5': 28}[fam]
    assert len(write([b'SCRAMSHA256', client_challenge(NAME, 0)])) == 79
    assert len(write([b'SCRAMMD5', client_challenge(NAME, 0)])) == 76
    assert rule_passes('SCRAMSHA256', 68) and not rule_passes('SCRAMSHA256', 67)
    assert rule_passes('SCRAMMD5', 44) and not rule_passes('SCRAMMD5', 68)


def main():
    self_test()
    if len(sys.argv) == 3 and sys.argv[1] == '--seeds':
        write_seeds(sys.argv[2])
        return
    out = sys.stdout
    out.write('// Generated by password_model.py (python3 password_model.py > golden_password.inc); do not edit.\n')
    out.write('// Password "%s", wrong password "%s", logon name "%s", long name "%s".\n' % (
        PASSWORD.decode(), WRONG_PASSWORD.decode(), NAME.decode(), LONG_NAME.decode()))
    out.write('// Tokens of each family: family, name, hex.\n')
    out.write('static const GoldenFamilyToken kGoldenPassword[] = {\n')
    for fam in FAMILIES:
        for name, value in family_rows(fam):
            out.write('  {"%s", "%s", %s},\n' % (fam, name, c_str(value)))
    out.write('};\n')
    out.write('// Replies to the client: family, parameter length, sub-token parameters, reply, accepted,\n'
              '// the token 3 that follows.\n')
    out.write('static const GoldenReply kGoldenReplies[] = {\n%s\n};\n' % '\n'.join(
        r for fam in FAMILIES for r in reply_rows(fam)))
    out.write('// Both managers in one process.\n')
    out.write('static const GoldenToken kGoldenPasswordExchange[] = {\n%s\n};\n' % '\n'.join(
        '  {"%s", %s},' % (name, c_str(value)) for name, value in exchange_rows()))
    out.write('// The plain password logon.\n')
    out.write('static const GoldenToken kGoldenPlain[] = {\n%s\n};\n' % '\n'.join(
        '  {"%s", %s},' % (name, c_str(value)) for name, value in plain_rows()))
    out.write('// Cookie texts and their hashes.\n')
    out.write('static const GoldenCookie kGoldenCookies[] = {\n%s\n};\n' % '\n'.join(
        '  {"%s", "%s", "%s"},' % row for row in cookie_rows()))


if __name__ == '__main__':
    main()
