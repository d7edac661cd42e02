// A host program that uses OpenSSL itself (it is linked to it) before,
// beside and after the client library, which loads the same library at run
// time: a static object made before the program's first call into the client
// library, and exit handlers registered before and after that call, digest
// with OpenSSL at the program's end. Each prints what it saw; the program
// exits 0.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Crypto/Provider/OpenSSL/host_client.h"

namespace {

// SHA-256 of "abc", FIPS 180-2 appendix B.1.
const unsigned char kAbc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

void digest(const char* who) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = EVP_Digest("abc", 3, out, &length, EVP_sha256(), nullptr) == 1 && length == sizeof kAbc &&
                  std::memcmp(out, kAbc, sizeof kAbc) == 0;
  std::printf("%s: digest %s\n", who, ok ? "ok" : "failed");
  std::fflush(stdout);
}

struct MadeBefore {
  MadeBefore() { digest("static object made before the client library"); }
  ~MadeBefore() { digest("static object made before the client library, at its end"); }
} s_madeBefore;

void handlerBefore() { digest("exit handler registered before the client library"); }
void handlerAfter() { digest("exit handler registered after the client library"); }

}  // namespace

int main() {
  std::atexit(handlerBefore);
  std::printf("client library: AES-256-CBC %s\n", host_test::encryptThroughTheClientLibrary() ? "ok" : "failed");
  std::fflush(stdout);
  std::atexit(handlerAfter);
  return 0;
}
