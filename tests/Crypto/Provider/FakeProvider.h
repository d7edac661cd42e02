// A crypto provider double for tests: a fixed library name and version,
// the initialize result and load error the test sets, random bytes the test
// gives, and a count of trust-store resets.
#pragma once

#include <vector>

#include "Crypto/Provider/Provider.hpp"

namespace provider_test {

// Each override returns a fixed value or one of the public fields that a test sets before use. The
// cipher calls do nothing, and the calls that return handles give default-constructed ones.
class FakeProvider : public Crypto::Provider::Provider {
 public:
  explicit FakeProvider(duz::allocator& a, Crypto::Provider::Type type = Crypto::Provider::TypeOpenSSL)
      : Provider(a), type_(type) {}
  // onInitialize runs before the result is returned, so a test can act at the moment of
  // initialization. The result is whatever initializes holds at call time, which is true unless
  // the test changed it.
  bool initialize() override {
    if (onInitialize != nullptr) onInitialize();
    return initializes;
  }
  Crypto::Provider::Type getType() override { return type_; }
  const char* getLibraryName() override { return "libfake.so"; }
  const char* getPsedirName() override { return nullptr; }
  const char* getLibraryVersion() override { return version; }
  Crypto::X509::CertificateHndl X509FromDER(const void*, size_t) override {
    return Crypto::X509::CertificateHndl();
  }
  Crypto::X509::CertificateStoreHndl getFileBasedTrustStore() override {
    return Crypto::X509::CertificateStoreHndl();
  }
  Crypto::X509::TrustStorage* getTrustStorage() override { return nullptr; }
  void initCipher(void*&) override {}
  void cleanupCipher(void*&) override {}
  // The IV length is 16 whatever cipher name is passed.
  int getIvLength(const char*) override { return 16; }
  void encryptAll(void*, const void*, int, void*, int&) override {}
  void encryptInit(void*&, const char*, const unsigned char*, const unsigned char*, bool) override {}
  void encryptUpdate(void*, const void*, int, void*, int&) override {}
  void encryptFinal(void*&, void*, int&) override {}
  void decryptAll(void*, const void*, int, void*, int&) override {}
  void decryptInit(void*&, const char*, const unsigned char*, const unsigned char*, bool) override {}
  void decryptUpdate(void*, const void*, int, void*, int&) override {}
  void decryptFinal(void*&, void*, int&) override {}
  // Copies the test's bytes in order and pads with zeros once they run out. For example, random =
  // {7, 8} with length 4 gives 7, 8, 0, 0. Bytes past length are ignored.
  void getRandomBytes(unsigned char* buffer, size_t length) override {
    for (size_t i = 0; i < length; ++i) buffer[i] = i < random.size() ? random[i] : 0;
  }

  const char* getLoadErrorFromCryptoLib() override { return loadError; }
  // Only counts calls, so a test reads trustStoreResets to see how many resets happened.
  void resetFileBasedTrustStore() override { ++trustStoreResets; }

  const char* version = "Fake 1.0";
  bool initializes = true;
  void (*onInitialize)() = nullptr;
  // nullptr means no load error is reported.
  const char* loadError = nullptr;
  int trustStoreResets = 0;
  // Empty by default, so getRandomBytes fills the buffer with zeros.
  std::vector<unsigned char> random;

 private:
  // Fixed at construction; TypeOpenSSL unless the test passes another type.
  Crypto::Provider::Type type_;
};

}  // namespace provider_test
