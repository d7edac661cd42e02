#!/usr/bin/env python3
"""Writes the seed inputs of managers_fuzz from the tokens of the python
writer of the password and cookie exchanges (password_model.py): a selector
byte, then tokens, each behind a 2-byte length written low byte first.

Run: python3 managers_seeds.py corpus/managers_fuzz
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'Authentication',
                                'Manager'))
from password_model import exchange_rows, family_rows  # noqa: E402
from token_model import write  # noqa: E402

COOKIE = b'0123456789abcdef0123456789abcdef'


def seeds():
    t = dict(exchange_rows())
    md5 = dict(family_rows('SCRAMMD5'))
    external = write([b'', b'SAML', b'assertion', b'QORLogon', b'ticket'])
    return [
        ('server-scram', 0x00, [t['request 1'], t['request 2']]),
        ('server-scram-connect', 0x04, [t['request 1'], t['request 2, wrong password'], t['request 2']]),
        ('server-scrammd5', 0x08, [t['request 1, SCRAMMD5 alone'], t['request 2']]),
        ('server-cookie', 0x04, [t['cookie: request 1'], t['cookie: request 2']]),
        ('server-external', 0x04, [external, write([b'', b'SAML', b'']), write([b'', b'SAML', b''])]),
        ('server-x509', 0x00, [write([b'', b'X509Internal', bytes(8)])]),
        ('client-password', 0x01, [t['reply 1'], t['reply 2']]),
        # SCRAMSHA256 chosen, then replies of SCRAMMD5: refused.
        ('client-password-switch', 0x01, [t['reply 1'], md5['token 2'], md5['token 4']]),
        ('client-external', 0x02, [write([b'SAML', b'ALICE']), write([b'SAML', COOKIE])]),
        ('client-cookie', 0x03, [t['cookie: reply 1'], t['cookie: reply 2']]),
    ]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, selector, tokens in seeds():
        data = bytes([selector]) + b''.join(struct.pack('<H', len(x)) + x for x in tokens)
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
