// Record cipher entry points, default keys and the in-place Base64 codec.
#include "krn/vuzo/rsecstoc.h"
#include "krn/ha/haxxenc.h"
#include "krn/vuzo/rsecdes.h"
#include "krn/vuzo/rsecdes_impl.h"

#include <stdlib.h>
#include <string.h>

using namespace vuzo_impl;

namespace {

// Built-in key material. The default keys are not stored as such: each is
// deciphered from a constant on every call. Stored data depends on these
// bytes; never change them.
const uint8_t module_name[8] = {0x00, 0x3c, 0x59, 0xa4, 0x33, 0x98, 0xbd, 0x52};
const uint8_t schleier_key[8] = {0xf2, 0x93, 0xec, 0x61, 0x6e, 0xbe, 0x4f, 0x94};
const uint8_t module_name2[24] = {0xfb, 0x8f, 0xca, 0x7a, 0xb3, 0x40, 0x3c, 0x8b,
                                  0xd9, 0xc6, 0xb8, 0xb6, 0x6d, 0x85, 0xff, 0x57,
                                  0x8e, 0xec, 0xc1, 0xaf, 0xa9, 0xe9, 0xa7, 0x19};
const uint8_t coded_default_key[24] = {0xa6, 0xd9, 0x02, 0x62, 0xf0, 0x5a, 0xf0, 0xd8,
                                       0xdd, 0x6b, 0xcb, 0xc4, 0x45, 0xc8, 0xbb, 0x2b,
                                       0xfa, 0x90, 0xcb, 0xaa, 0x8c, 0x30, 0x59, 0xc1};

const char kSetting24[] = "VUZO_DEFAULT_KEY24";
const char kSetting8[] = "VUZO_DEFAULT_KEY8";

enum class Setting { Unset, Used, Malformed };

// Reads an n-byte key given as 2n hex digits from the environment.
Setting key_from_setting(const char* name, uint8_t* out, uint32_t n) {
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') return Setting::Unset;
    if (strlen(v) != 2 * n) return Setting::Malformed;
    for (uint32_t i = 0; i < n; ++i) {
        const int h = krn_ha::hexValue(uint8_t(v[2 * i])), l = krn_ha::hexValue(uint8_t(v[2 * i + 1]));
        if (h < 0 || l < 0) {
            wipe(out, n);
            return Setting::Malformed;
        }
        out[i] = uint8_t(h << 4 | l);
    }
    return Setting::Used;
}

bool default_key8(uint8_t out[8]) {
    const Setting s = key_from_setting(kSetting8, out, 8);
    if (s != Setting::Unset) return s == Setting::Used;
    memcpy(out, schleier_key, 8);
    rsecdbv1__decode_block_v1(module_name, 8, out, 8);
    return true;
}

bool default_key24(uint8_t out[24]) {
    const Setting s = key_from_setting(kSetting24, out, 24);
    if (s != Setting::Unset) return s == Setting::Used;
    memcpy(out, coded_default_key, 24);
    rsectd__t_decryptoC(module_name2, 24, out, 24);
    return true;
}

// Nibbles of the 5-byte mix-in value go into fixed nibbles of the three keys.
void mix_in(uint8_t k[3][8], const uint8_t* s) {
    k[0][6] ^= s[0] & 0x0f;
    k[0][1] ^= s[0] & 0xf0;
    k[1][5] ^= s[1] & 0x0f;
    k[1][2] ^= s[1] & 0xf0;
    k[2][4] ^= s[2] & 0x0f;
    k[2][3] ^= s[2] & 0xf0;
    k[0][7] ^= s[3] & 0xf0;
    k[2][0] ^= s[4] & 0x0f;
}

QORRETURN three_key(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                    const QOR_RAW* sup_info, bool decipher) {
    if (key == nullptr) return VUZO_NO_KEY;
    if (buf == nullptr) return VUZO_NO_BUFFER;

    // Only the key's own bytes are read, at most 24: the zero test and the
    // split both stop at the length. When all bytes read are zero the default
    // key stands in, split by the same length.
    const size_t n = keylen < 24 ? keylen : 24;
    uint8_t k[3][8];
    if (memcmp(key, vuzo_null_block, n) == 0) {
        if (!default_key24(&k[0][0])) return VUZO_BAD_DEFAULT_KEY;
    } else {
        memcpy(k, key, n);
    }
    memset(&k[0][0] + n, 0, sizeof k - n);
    if (sup_info) mix_in(k, sup_info);

    encode_init();
    DesKey ks[3];
    for (int i = 0; i < 3; ++i) vuzo_setkey(&ks[i], k[i]);
    wipe(k, sizeof k);
    if (decipher) {
        v1_decipher(ks[2], buf, len);
        v1_encipher(ks[1], buf, len);
        v1_decipher(ks[0], buf, len);
    } else {
        v1_encipher(ks[0], buf, len);
        v1_decipher(ks[1], buf, len);
        v1_encipher(ks[2], buf, len);
    }
    wipe(ks, sizeof ks);
    return VUZO_OK;
}

QORRETURN default_v1(QOR_RAW* buf, QOR_UINT len, bool decipher) {
    if (buf == nullptr || len < 8) return 1;
    uint8_t key[8];
    if (!default_key8(key)) return 2;
    if (decipher)
        rsecdbv1__decode_block_v1(key, 8, buf, len);
    else
        rsecebv1__encode_block_v1(key, 8, buf, len);
    wipe(key, sizeof key);
    return 0;
}

}  // namespace

extern "C" {

QORRETURN VUzoPEncrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info) {
    return three_key(key, keylen, buf, len, sup_info, false);
}

QORRETURN VUzoPDecrypt(const QOR_RAW* key, QOR_USHORT keylen, QOR_RAW* buf, QOR_USHORT len,
                       const QOR_RAW* sup_info) {
    return three_key(key, keylen, buf, len, sup_info, true);
}

QORRETURN rsecedv1_encode_default_v1(QOR_RAW* buf, QOR_UINT len) {
    return default_v1(buf, len, false);
}

QORRETURN rsecddv1_decode_default_v1(QOR_RAW* buf, QOR_UINT len) {
    return default_v1(buf, len, true);
}

QORRETURN rseceb64l_encbase64_length(QOR_UINT n, QOR_UINT* out) {
    if (n == 0) return 1;
    if (out == nullptr) return 2;
    const uint64_t groups = (uint64_t(n) + 2) / 3;
    if (groups * 4 > 0xffffffffu) return 3;
    *out = QOR_UINT(groups * 4);
    return 0;
}

QORRETURN rsecdb64l_decbase64_length(QOR_UINT m, const QOR_RAW* text, QOR_UINT* out) {
    if (m < 4) return 1;
    if (text == nullptr) return 2;
    if (out == nullptr) return 3;
    QOR_UINT n = m - m / 4;
    if (text[m - 1] == '=') {
        --n;
        if (text[m - 2] == '=') --n;
    }
    *out = n;
    return 0;
}

QORRETURN rseceb64_encode_base64(QOR_RAW* buf, QOR_UINT n, QOR_UINT size, QOR_UINT* out) {
    if (buf == nullptr || size < 4) return 1;
    if (n == 0 || size < n) return 2;
    QOR_UINT enc = 0;
    if (rseceb64l_encbase64_length(n, out ? &enc : nullptr) != 0) return 4;
    if (size < enc) return 3;

    // Move the input to the end so that the output, growing from the start,
    // stays behind what is still to be read (size >= n + ceil(n / 3)): the
    // encoder reads each group of three before it writes its four digits.
    const QOR_UINT src = size - n;
    memmove(buf + src, buf, n);
    QOR_UINT written = 0;
    if (haEncBase64SB(buf + src, n, ALPHABET_B7_BASE64, 0, nullptr, reinterpret_cast<char*>(buf),
                      size, &written) != HA_ENC_OK || written != enc)
        return 4;  // cannot happen: the lengths were checked above
    *out = enc;
    return 0;
}

QORRETURN rsecdb64_decode_base64(QOR_RAW* buf, QOR_UINT m, QOR_UINT* out) {
    if (buf == nullptr || m < 4) return 1;
    if (out == nullptr) return 2;
    // A byte is written only once the digit completing it is read, so no byte
    // is begun for bits that precede the padding, and the write position
    // (3 per 4 digits) never passes the read position.
    QOR_UINT o = 0;
    int prev = 0;
    for (QOR_UINT i = 0; i < m; ++i) {
        if (buf[i] == '=') break;
        const int v = krn_ha::base64Value(buf[i]);
        if (v < 0) return 3;
        switch (i & 3) {
            case 0: break;
            case 1: buf[o++] = QOR_RAW(prev << 2 | v >> 4); break;
            case 2: buf[o++] = QOR_RAW((prev & 15) << 4 | v >> 2); break;
            case 3: buf[o++] = QOR_RAW((prev & 3) << 6 | v); break;
        }
        prev = v;
    }
    *out = o;
    return 0;
}

}  // extern "C"
