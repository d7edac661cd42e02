// DES building blocks shared by the units of krn/vuzo; not a public interface.
#ifndef KRN_VUZO_RSECDES_IMPL_H
#define KRN_VUZO_RSECDES_IMPL_H

#include <stdint.h>

#include "krn/ha/haxxbytes.h"

namespace vuzo_impl {

// One DES key, expanded. Each round key is two 32-bit words holding the 48 key
// bits as eight 6-bit groups, one group per byte, ordered so that the round
// function can XOR them straight onto the rotated right half.
struct DesKey {
    uint32_t enc[32];
    uint32_t dec[32];  // the same round keys in reverse order
};

// Builds the process-wide lookup tables (run-once); every entry point below
// calls it, so callers need not.
void encode_init();

// Expands an 8-byte key. Parity bits are ignored.
void vuzo_setkey(DesKey* k, const uint8_t key8[8]);

// The DES key made of the first min(keylen, 8) bytes of key, zero-padded.
void des_key_bytes(const uint8_t* key, uint32_t keylen, uint8_t out[8]);

// One block as a big-endian pair of words (hi = bytes 0..3).
void des_encrypt(const DesKey& k, uint32_t& hi, uint32_t& lo);
void des_decrypt(const DesKey& k, uint32_t& hi, uint32_t& lo);

// One whole v1 pass over a buffer.
void v1_encipher(const DesKey& k, uint8_t* buf, uint32_t len);
void v1_decipher(const DesKey& k, uint8_t* buf, uint32_t len);

// Overwrites key material in a way the compiler keeps (krn's one wipe).
using krn_ha::wipe;

}  // namespace vuzo_impl

#endif
