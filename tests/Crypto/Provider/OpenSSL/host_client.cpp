/*
 * Encrypts the NIST AES-256-CBC vector through the client library's OpenSSL singleton and compares
 * the result with the known ciphertext. The result is false if the library is not initialized, if
 * any EVP call fails, or if the output differs. The EVP calls follow OpenSSL's order: init,
 * disable padding, update, final, free.
 */
#include "Crypto/Provider/OpenSSL/host_client.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "support/aes_vectors.h"
#include "support/hex.h"

namespace host_test {

bool encryptThroughTheClientLibrary() {
  using Crypto::Provider::OpenSSL;
  namespace nist = veldra_test::nist_cbc_aes256;
  OpenSSL& ssl = OpenSSL::getInstance();
  if (!ssl.isInitialized()) return false;
  const std::vector<uint8_t> key = veldra_test::unhex(nist::kKey), iv = veldra_test::unhex(nist::kIv),
                             plain = veldra_test::unhex(nist::kPlain);
  Crypto::Provider::ossl::EVP_CIPHER_CTX* context = ssl.EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  unsigned char out[128];
  int n = 0, tail = 0;
  // Padding is off, so the final call adds no block and the output is exactly as long as the
  // plaintext. The && chain stops at the first call that does not return 1.
  const bool ok =
      ssl.EVP_EncryptInit_ex(context, ssl.EVP_aes_256_cbc(), nullptr, key.data(),
                             iv.data()) == 1 &&
      ssl.EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
      ssl.EVP_EncryptUpdate(context, out, &n, plain.data(),
                            static_cast<int>(plain.size())) == 1 &&
      ssl.EVP_EncryptFinal_ex(context, out + n, &tail) == 1;
  // The context is freed whether or not the chain succeeded, so a failure partway does not leak
  // it.
  ssl.EVP_CIPHER_CTX_free(context);
  return ok && veldra_test::hex(out, size_t(n + tail)) == nist::kCipher;
}

}  // namespace host_test
