# Prints the known answers of Hash_test.cpp from models written in python3
# from the published descriptions: Bob Jenkins' lookup2 hash (1996) with
# initial value 0, and the rotate-and-xor word hash.
def mix(a, b, c):
    M = 0xFFFFFFFF
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c

def lookup2(k, initval=0):
    a = b = 0x9E3779B9
    c = initval
    n = len(k)
    i = 0
    while n - i >= 12:
        a = (a + int.from_bytes(k[i:i + 4], "little")) & 0xFFFFFFFF
        b = (b + int.from_bytes(k[i + 4:i + 8], "little")) & 0xFFFFFFFF
        c = (c + int.from_bytes(k[i + 8:i + 12], "little")) & 0xFFFFFFFF
        a, b, c = mix(a, b, c)
        i += 12
    c = (c + n) & 0xFFFFFFFF
    rest = k[i:]
    # Bytes 0-3 go to a, 4-7 to b, 8-10 to c one byte up (c's low byte holds the length).
    for j, byte in enumerate(rest):
        if j < 4:
            a = (a + (byte << (8 * j))) & 0xFFFFFFFF
        elif j < 8:
            b = (b + (byte << (8 * (j - 4)))) & 0xFFFFFFFF
        else:
            c = (c + (byte << (8 * (j - 7)))) & 0xFFFFFFFF
    a, b, c = mix(a, b, c)
    return c

def rw(k):
    h = len(k)
    rot = lambda x: ((x << 5) | (x >> 27)) & 0xFFFFFFFF
    i = 0
    while i + 4 <= len(k):
        h = rot(h) ^ int.from_bytes(k[i:i + 4], "little")
        i += 4
    if i < len(k):
        t = 0
        for byte in k[i:]:
            t = (t << 8) | byte
        h = rot(h) ^ t
    return h

def msg(n):
    return bytes((i * 11 + 5) & 0xFF for i in range(n))

for n in [0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 23, 24, 25, 36, 100]:
    print("    {%d, 0x%08Xu, 0x%08Xu}," % (n, lookup2(msg(n)), rw(msg(n))))
print("text", "0x%08Xu" % lookup2(b"Four score and seven years ago"))
