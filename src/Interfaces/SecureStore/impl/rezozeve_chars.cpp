// Secure storage: character helpers. Characters of this system are UTF-8
// bytes already, so every conversion is a copy.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <string.h>

// Copies the bytes into a new buffer of ZORI_ALLOC_CHAR plus a terminating zero, and the caller
// owns and frees *ppOut. A length of 0 gives a one-byte empty string; on allocation failure *ppOut
// is null. The last flag is ignored.
vuzo_zori_rc rezozeve_getCHARforUTF8(const unsigned char* pInUTF8, size_t inLengthBytes, char** ppOut, bool) {
  *ppOut = ZORI_ALLOC_CHAR(inLengthBytes + 1);
  if (!*ppOut) return VUZO_ZORI_RC_LOW_MEMORY;
  if (inLengthBytes) memcpy(*ppOut, pInUTF8, inLengthBytes);
  (*ppOut)[inLengthBytes] = 0;
  return VUZO_ZORI_RC_OK;
}

void TAVO_UcnToA7n(char* dst, const char* src, size_t n) {
  // Each byte with the high bit set becomes '#', so a two-byte UTF-8 character becomes "##"; n
  // bytes in give n bytes out, with no terminator added.
  for (size_t i = 0; i < n; ++i) dst[i] = (static_cast<unsigned char>(src[i]) & 0x80) ? '#' : src[i];
}

// The reverse direction does the same masking.
void TAVO_A7nToUcn(char* dst, const char* src, size_t n) { TAVO_UcnToA7n(dst, src, n); }

namespace {

// Both cursors advance byte by byte, so the caller sees how far the copy got. It returns 32 when
// the output is full before the input ends, with the cursors left there, else 0. The 7-bit flag is
// always set to false, even for bytes of 0x80 and above.
template <class Out, class In>
int copy_bytes(Out** pp_out, const Out* p_outend, const In** pp_in, const In* p_inend, bool* pNUcNoASCII7bit) {
  if (pNUcNoASCII7bit) *pNUcNoASCII7bit = false;
  while (*pp_in < p_inend) {
    if (*pp_out >= p_outend) return 32;
    **pp_out = Out(**pp_in);
    ++*pp_out;
    ++*pp_in;
  }
  return 0;
}

}  // namespace

int VUzoZORiUcnToUtf8n(unsigned char** pp_out, const unsigned char* p_outend, const char** pp_in, const char* p_inend,
                       bool, bool* pNUcNoASCII7bit) {
  return copy_bytes(pp_out, p_outend, pp_in, p_inend, pNUcNoASCII7bit);
}

int VUzoZORiUtf8nToUcn(char** pp_out, const char* p_outend, const unsigned char** pp_in, const unsigned char* p_inend,
                       bool, bool* pNUcNoASCII7bit) {
  return copy_bytes(pp_out, p_outend, pp_in, p_inend, pNUcNoASCII7bit);
}
