# Prints the known answers of Digest_test.cpp from python3's hashlib and hmac:
# digests of msg(n) for the lengths of the table, the SHA-256 of a message
# followed by its own padding, and HMACs of msg(200) under three keys.
import hashlib, hmac
def msg(n): return bytes((i*7+3) & 0xFF for i in range(n))
def hx(b): return b.hex()
print("// lengths")
for n in [0,1,3,55,56,57,63,64,65,119,120,127,128,129,200]:
    m=msg(n)
    print('    {%d, "%s", "%s", "%s"},' % (n, hashlib.md5(m).hexdigest(), hashlib.sha1(m).hexdigest(), hashlib.sha256(m).hexdigest()))
# sha256 padded state
m=b"abc"
pad=b'\x80'+b'\x00'*(55-3)+ (3*8).to_bytes(8,'big')
print("padded", hashlib.sha256(m+pad).hexdigest())
# hmac split
key=bytes(range(1,40))
m=msg(200)
for alg in ['md5','sha1','sha256']:
    print(alg, hmac.new(key,m,alg).hexdigest(), hmac.new(b'',b'',alg).hexdigest(), hmac.new(bytes(range(200)),m,alg).hexdigest())
