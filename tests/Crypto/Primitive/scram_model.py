# Prints the known answers of SCRAM_test.cpp from a model of the logon
# computation written in python3 (hashlib, hmac): with S = HMAC(password;
# salt) the client verifier is H(H(S)), the server verifier HMAC(S; salt),
# the client key H(S); the client proof is H(S) XOR HMAC(client verifier;
# salt, server challenge, client challenge) and the server proof
# HMAC(server verifier; client challenge, salt, server challenge).
import hashlib, hmac

def model(alg, password, salt, cchal, schal):
    H = lambda x: hashlib.new(alg, x).digest()
    K = lambda key, *parts: hmac.new(key, b"".join(parts), alg).digest()
    s = K(password, salt)
    server_verifier = K(s, salt)
    client_key = H(s)
    client_verifier = H(client_key)
    shared = K(client_verifier, salt, schal, cchal)
    proof = bytes(x ^ y for x, y in zip(client_key, shared))
    server_proof = K(server_verifier, cchal, salt, schal)
    return client_verifier, server_verifier, client_key, proof, server_proof

salt = bytes(range(16))
cchal = bytes((7 * i + 1) & 0xFF for i in range(64))
schal = bytes((13 * i + 5) & 0xFF for i in range(48))
for alg in ["md5", "sha1", "sha256"]:
    for password in [b"secret", b""]:
        names = ["clientVerifier", "serverVerifier", "clientKey", "proof", "serverProof"]
        values = model(alg, password, salt, cchal, schal)
        print(alg, password, " ".join('"%s"' % v.hex() for v in values))
