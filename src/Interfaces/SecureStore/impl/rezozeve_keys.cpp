// Secure storage: the keys. The key of the key file (and of its backup),
// the working HMAC key and random bytes from the operating system.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include "krn/vuzo/rsecstoc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

using namespace zori;

namespace {

// Stored form of the HMAC key; the working key is this, enciphered with the
// 8-byte default key. Existing stores depend on these bytes.
const unsigned char rezozeveHmacKeyObscured[16] = {0x5a, 0x13, 0xc7, 0x42, 0x9e, 0x0b, 0x61, 0xd8,
                                                   0x27, 0xf4, 0x8c, 0x35, 0xa0, 0x6e, 0xb9, 0x14};
// Name of the environment setting that, when set and non-empty, replaces the built-in stored form
// of the HMAC key. It holds that stored form as 32 hex digits, which is then enciphered just like
// the built-in bytes.
const char kHmacSetting[] = "VUZO_ZORI_HMAC_KEY";

// Value of one hex digit of either case, or -1 for any other character; for example 'b' and 'B'
// both give 11.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Fills pKey (16 bytes) with the working HMAC key. The stored form comes from the setting or from
// the built-in bytes and is then enciphered in place. On each failure the buffer is zeroed and
// VUZO_ZORI_RC_ENVIRONMENT is returned.
vuzo_zori_rc rezozeve_getHmacWorkingKey(unsigned char* pKey) {
  const char* v = getenv(kHmacSetting);
  if (v && *v) {
    // Exactly 32 characters are required, so the pair reads below stay inside the string. Pair i
    // gives byte i, so a value starting "1f" puts 0x1f into pKey[0].
    bool ok = strlen(v) == 32;
    for (int i = 0; ok && i < 16; ++i) {
      int hi = hex_digit(v[2 * i]), lo = hex_digit(v[2 * i + 1]);
      if (hi < 0 || lo < 0)
        ok = false;
      else
        pKey[i] = (unsigned char)(hi << 4 | lo);
    }
    if (!ok) {
      // Bytes before the bad digit were already written; they are wiped so no partial key stays
      // behind.
      explicit_bzero(pKey, 16);
      rezozeve_trace(REZOZEVE_TRCERR, "Setting %s must be 32 hexadecimal digits (the stored HMAC key)", kHmacSetting);
      return VUZO_ZORI_RC_ENVIRONMENT;
    }
  } else {
    memcpy(pKey, rezozeveHmacKeyObscured, 16);
  }
  // Both sources go through the same in-place enciphering, so the setting must carry the stored
  // form, not the working key.
  int rc = rsecedv1_encode_default_v1(pKey, 16);
  if (rc != 0) {
    explicit_bzero(pKey, 16);
    rezozeve_trace(REZOZEVE_TRCERR,
                   "The HMAC key cannot be prepared (return code %d); check setting "
                   "VUZO_DEFAULT_KEY8",
                   rc);
    return VUZO_ZORI_RC_ENVIRONMENT;
  }
  return VUZO_ZORI_RC_OK;
}

// Fills length bytes from getrandom, looping because one call may return fewer bytes than asked.
// Returns 0 on success, else a nonzero error number; a length of 0 returns 0 without a call.
int rezozeve_randomBytes(unsigned char* pBuffer, size_t length) {
  // The operating system's entropy; the kernel library's generator can take
  // its place here once it is available.
  size_t done = 0;
  while (done < length) {
    ssize_t r = getrandom(pBuffer + done, length - done, 0);
    // An interrupted call is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return errno ? errno : EIO;
    done += size_t(r);
  }
  return 0;
}

namespace {

enum class KeyRead { Missing, Found, Empty, Short, WrongType };

// Reads the first 92 bytes of the key file. Only when all of them are present and the type byte is
// 1 are the 24 key bytes copied into pKey; the result tells the caller which case was met.
KeyRead read_key_file(const char* path, unsigned char* pKey) {
  int fd = rezozeve_openRead(path);
  if (fd < 0) return KeyRead::Missing;
  unsigned char rec[kKeyFileSize];
  long long got = rezozeve_preadAll(fd, rec, sizeof rec, 0);
  close(fd);
  KeyRead r;
  // Zero bytes read is Empty, which the caller treats like a missing file; fewer than 92 is Short.
  if (got <= 0)
    r = KeyRead::Empty;
  else if (size_t(got) < kKeyFileSize)
    r = KeyRead::Short;
  else if (rec[kKeyType] != 1)
    r = KeyRead::WrongType;
  else {
    memcpy(pKey, rec + kKeyKey, kKeySize);
    rezozeve_trace(REZOZEVE_TRC3, "Key file content::");
    rezozeve_hextrace(rec, sizeof rec, 1, rec + kKeyKey, rec + kKeyKey + kKeySize);
    r = KeyRead::Found;
  }
  // The local copy holds the key and is wiped on every outcome.
  explicit_bzero(rec, sizeof rec);
  return r;
}

}  // namespace

// Loads the 24-byte global key from the configured key file. A missing or empty file falls back to
// the default global key with OK. A short file or a wrong type byte gives
// VUZO_ZORI_RC_FILE_CORRUPTION and leaves pGlobalKey unwritten here.
vuzo_zori_rc rezozeve_getKeyFromKeyfile(unsigned char* pGlobalKey) {
  rezozeveConfiguration* c;
  vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
  if (rc != VUZO_ZORI_RC_OK) return rc;
  switch (read_key_file(c->pKeyFile, pGlobalKey)) {
    case KeyRead::Missing:
      memcpy(pGlobalKey, rezozeveDefaultGlobalKey, kKeySize);
      rezozeve_trace(REZOZEVE_TRC2, "Key file \"%s\" not found, using default key", c->pKeyFile);
      return VUZO_ZORI_RC_OK;
    case KeyRead::Empty:
      memcpy(pGlobalKey, rezozeveDefaultGlobalKey, kKeySize);
      rezozeve_trace(REZOZEVE_TRC2, "Key file \"%s\" empty; using default key", c->pKeyFile);
      return VUZO_ZORI_RC_OK;
    case KeyRead::Short:
      rezozeve_trace(REZOZEVE_TRCERR, "Key file \"%s\" has content that is shorter than the expected length",
                     c->pKeyFile);
      return VUZO_ZORI_RC_FILE_CORRUPTION;
    case KeyRead::WrongType:
      rezozeve_trace(REZOZEVE_TRCERR, "Key file \"%s\" has wrong type code", c->pKeyFile);
      return VUZO_ZORI_RC_FILE_CORRUPTION;
    case KeyRead::Found: break;
  }
  rezozeve_trace(REZOZEVE_TRC2, "Key read from key file \"%s\"", c->pKeyFile);
  return VUZO_ZORI_RC_OK;
}

// *pFound is true only for a whole backup key file of type 1; it stays false when the
// configuration cannot be had.
void rezozeve_getKeyFromKeyfileBackup(unsigned char* pKey, bool* pFound) {
  *pFound = false;
  rezozeveConfiguration* c;
  if (rezozeve_getConfiguration(&c) != VUZO_ZORI_RC_OK) return;
  *pFound = read_key_file(c->pKeyFileBackup, pKey) == KeyRead::Found;
}
