#!/usr/bin/env python3
"""Writer of the GSS method messages and the generator of golden_gss_tokens.inc,
the known answers of the method token and GSS method tests.

A GSS message is a token (token_model.write) of: the mechanism as dotted
text, the message type as one byte, then the type's parameters. Method data
is a token of two parameters: the wire name "GSS" and the message.

Run: python3 gss_token_model.py > golden_gss_tokens.inc
     python3 gss_token_model.py --seeds ../../../fuzz/Authentication/corpus/gss_method_fuzz
(the second writes the fuzz target's seed inputs: a settings byte, bit 0 for
the initiator, then a token of the messages it is fed).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from token_model import write, read  # noqa: E402

KRB5 = b'1.2.840.113554.1.2.2'
PRINCIPAL = b'1.2.840.113554.1.2.2.1'
HOSTBASED = b'1.2.840.113554.1.2.1.4'
SPNEGO = b'1.3.6.1.5.5.2'

CLIENT = b'alice@TEST.LOCAL'
SERVICE = b'host/db.example.com@TEST.LOCAL'
LOGON = b'ALICE'
COOKIE = b'0123456789abcdef0123456789abcdef'


def message(kind, *params, mechanism=KRB5):
    return write([mechanism, bytes([kind])] + list(params))


def data(msg, name=b'GSS'):
    return write([name, msg])


def rows():
    out = []

    def row(name, token):
        out.append('  {"%s", "%s"},' % (name, token.hex()))

    # Messages alone (method token tests).
    row('message: krb5 type 1', write([KRB5, b'\x01']))
    row('message: type byte 9', write([KRB5, b'\x09']))
    row('message: type of two bytes', write([KRB5, b'\x01\x00']))
    row('message: spnego type 0', write([SPNEGO, b'\x00']))
    # Method data of the Kerberos exchange.
    row('client 1', data(message(1, PRINCIPAL, CLIENT)))
    row('client 1 bob', data(message(1, PRINCIPAL, b'bob@TEST.LOCAL')))
    row('client 1 host-based', data(message(1, HOSTBASED, CLIENT)))
    row('client 1 spnego', data(message(1, PRINCIPAL, CLIENT, mechanism=SPNEGO)))
    row('client 3 init-1', data(message(3, b'init-1')))
    row('client 3 init-2', data(message(3, b'init-2')))
    row('client 5', data(message(5)))
    row('client 5 init-2', data(message(5, b'init-2')))
    row('client 5 init-3', data(message(5, b'init-3')))
    row('client 0', data(message(0)))
    row('server 2', data(message(2, PRINCIPAL, SERVICE, LOGON)))
    row('server 2 other logon name', data(message(2, PRINCIPAL, SERVICE, b'BOB')))
    row('server 2 no logon name', data(message(2, PRINCIPAL, SERVICE)))
    row('server 2 empty logon name', data(message(2, PRINCIPAL, SERVICE, b'')))
    row('server 2 empty name', data(message(2, PRINCIPAL, b'', LOGON)))
    row('server 2 host-based', data(message(2, HOSTBASED, b'host@db.example.com', LOGON)))
    row('server 2 evil', data(message(2, PRINCIPAL, b'host/evil.example.com@TEST.LOCAL', LOGON)))
    row('server 2 foreign realm', data(message(2, PRINCIPAL, b'host/db.example.com@EVIL.EXAMPLE', LOGON)))
    row('server 2 no realm', data(message(2, PRINCIPAL, b'host/db.example.com', LOGON)))
    # Realms that only begin or end with the test realm.
    row('server 2 realm with a tail', data(message(2, PRINCIPAL, b'host/x@TEST.LOCAL.EVIL.EXAMPLE', LOGON)))
    row('server 2 realm with a head', data(message(2, PRINCIPAL, b'host/x@EVIL.TEST.LOCAL', LOGON)))
    row('server 4 accept-1', data(message(4, b'accept-1')))
    row('server 4', data(message(4)))
    row('server 6 accept-1', data(message(6, b'accept-1')))
    row('server 6', data(message(6)))
    row('server 7 cookie', data(message(7, COOKIE)))
    row('server 7 empty', data(message(7, b'')))
    row('server 7', data(message(7)))
    # The cookie's SHA-256 as the trace shows it: 64 lower-case hex digits.
    row('cookie hash', hashlib.sha256(COOKIE).hexdigest().encode())
    # The managers' tokens of a logon against the test realm: the client's
    # requests lead with its logon name (empty until the method learned it).
    realm_service = b'host/localhost@TEST.LOCAL'
    row('realm: request 1', write([b'', b'GSS', message(1, PRINCIPAL, CLIENT)]))
    row('realm: reply 1', data(message(2, PRINCIPAL, realm_service, LOGON)))
    row('realm: reply 1, foreign realm', data(message(2, PRINCIPAL, b'host/localhost@EVIL.EXAMPLE', LOGON)))
    row('realm: request 3', write([LOGON, b'GSS', message(5)]))
    # Malformed method data.
    row('one parameter', write([b'GSS']))
    row('three parameters', write([b'GSS', message(1, PRINCIPAL, CLIENT), b'x']))
    row('wire name gss', write([b'gss', message(1, PRINCIPAL, CLIENT)]))
    row('wire name GSSX', write([b'GSSX', message(1, PRINCIPAL, CLIENT)]))
    row('message not a token', write([b'GSS', b'\x05\x00\x01']))
    row('message without type', data(write([KRB5])))
    row('message with empty mechanism', data(write([b'', b'\x01'])))
    return out


def self_test():
    d = data(message(1, PRINCIPAL, CLIENT))
    name, msg = read(d)
    assert name == b'GSS'
    mech, kind, ntype, principal = read(msg)
    assert (mech, kind, ntype, principal) == (KRB5, b'\x01', PRINCIPAL, CLIENT)
    assert len(KRB5) == 20


def write_seeds(folder):
    os.makedirs(folder, exist_ok=True)
    localhost = b'host/localhost@TEST.LOCAL'
    acceptor = [
        [data(message(1, PRINCIPAL, CLIENT)), data(message(3, b'init-1')), data(message(3, b'init-2')),
         data(message(5))],
        [data(message(1, HOSTBASED, CLIENT)), data(message(5, b'init-1')), data(message(5))],
        [data(message(0))],
        [data(message(1, PRINCIPAL, b'bob@TEST.LOCAL'))],
        [write([b'GSS']), write([b'gss', message(1, PRINCIPAL, CLIENT)]), data(write([KRB5]))],
    ]
    initiator = [
        [data(message(2, PRINCIPAL, localhost, LOGON)), data(message(4, b'accept-1')),
         data(message(6, b'accept-2')), data(message(7, COOKIE)), data(message(7)), data(message(5))],
        [data(message(2, HOSTBASED, b'host@localhost')), data(message(6)), data(message(7, b''))],
        [data(message(2, PRINCIPAL, b'host/evil@TEST.LOCAL', LOGON))],
        [data(message(2, PRINCIPAL, b'', LOGON))],
        [data(write([KRB5, b'\x02\x00'])), data(message(9))],
    ]
    n = 0
    for settings, runs in ((0, acceptor), (1, initiator)):
        for messages in runs:
            with open(os.path.join(folder, 'seed-%02d' % n), 'wb') as f:
                f.write(bytes([settings]) + write(messages))
            n += 1


def main():
    self_test()
    if len(sys.argv) == 3 and sys.argv[1] == '--seeds':
        write_seeds(sys.argv[2])
        return
    sys.stdout.write('// Generated by gss_token_model.py (python3 gss_token_model.py > golden_gss_tokens.inc); '
                     'do not edit.\n')
    sys.stdout.write('// GSS messages and method data: name, token hex.\n')
    sys.stdout.write('static const GoldenToken kGoldenGss[] = {\n%s\n};\n' % '\n'.join(rows()))


if __name__ == '__main__':
    main()
