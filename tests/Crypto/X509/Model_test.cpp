// The base behaviour of the abstract X.509 model, through small doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crypto/X509/CertificateStore.hpp"
#include "Crypto/X509/Doubles.h"
#include "duz/test_allocator.h"

using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStore;
using Crypto::X509::CertificateStoreHndl;

namespace {

class RsaKey : public Crypto::X509::PublicKey {
 public:
  explicit RsaKey(duz::allocator& a) : PublicKey(a) {}
  CryptoType getCryptoType() override { return RSA; }
  size_t getSize() override { return 2048; }
  void verifyInit(Crypto::X509::VerifyCtx& ctx, Crypto::Provider::HashType) override { ctx = this; }
  void verifyUpdate(Crypto::X509::VerifyCtx, const void*, size_t) override {}
  bool verifyFinal(Crypto::X509::VerifyCtx, unsigned char*, unsigned int) override { return false; }
  void verifyFree(Crypto::X509::VerifyCtx& ctx) override { ctx = nullptr; }
};

// Records the password the three-argument import receives.
class RecordingStore : public test::NullStore {
 public:
  RecordingStore(const char* name, duz::allocator& a) : NullStore(name, a) {}
  using NullStore::importPKCS12;
  bool importPKCS12(const void* data, size_t length, const duz::string& password) override {
    imported = std::string(static_cast<const char*>(data), length);
    passwords.push_back(std::string(password.c_str(), password.size()));
    return length % 2 == 0;
  }

  std::string imported;
  std::vector<std::string> passwords;
};

class Throwing : public RecordingStore {
 public:
  Throwing(const char* name, duz::allocator& a) : RecordingStore(name, a) { throw 42; }
};

}  // namespace

TEST(X509Model, DefaultGettersLeaveTheOutputAsItWas) {
  test::TestAllocator a;
  CertificateHndl c = test::NameCertificate::create("CN=a", "CN=b", a);
  duz::string text("kept", a);
  c->getAttribute(text, "CN");
  EXPECT_STREQ(text.c_str(), "kept");
  c->getAll(text);
  EXPECT_STREQ(text.c_str(), "kept");
  Crypto::Buffer bytes;
  bytes.assign("\x01\x02", 2);
  c->getHexAttribute(bytes, "CN");
  ASSERT_EQ(bytes.size_used(), 2u);
  EXPECT_EQ(memcmp(bytes.get(), "\x01\x02", 2), 0);
}

TEST(X509Model, PublicKeyTypeIsPublic) {
  test::TestAllocator a;
  RsaKey key(a);
  Crypto::X509::Key& base = key;
  EXPECT_EQ(base.getKeyType(), Crypto::X509::Key::PUBLIC);
  key.addReference();  // on the stack: never let a release destroy it
}

TEST(X509Model, StoreNameIsCopiedAndNullGivesEmpty) {
  test::TestAllocator a;
  char name[] = "trust.pem";
  RecordingStore named(name, a);
  name[0] = 'X';
  EXPECT_STREQ(named.getName(), "trust.pem");
  RecordingStore unnamed(nullptr, a);
  ASSERT_NE(unnamed.getName(), nullptr);
  EXPECT_STREQ(unnamed.getName(), "");
  named.addReference();
  unnamed.addReference();
}

TEST(X509Model, ImportWithoutPasswordForwardsAnEmptyOne) {
  test::TestAllocator a;
  RecordingStore s("p12", a);
  EXPECT_TRUE(s.importPKCS12("abcd", 4));
  EXPECT_FALSE(s.importPKCS12("abc", 3));
  ASSERT_EQ(s.passwords.size(), 2u);
  EXPECT_EQ(s.passwords[0], "");
  EXPECT_EQ(s.imported, "abc");
  s.addReference();
}

TEST(X509Model, HandlesCountReferencesAndFreeTheLastOne) {
  test::TestAllocator a;
  {
    CertificateHndl c = test::NameCertificate::create("CN=a", "CN=b", a);
    ASSERT_TRUE(c.is_valid());
    EXPECT_EQ(c->getRefCount(), 1u);
    CertificateHndl copy(c);
    EXPECT_EQ(c->getRefCount(), 2u);
    CertificateHndl other;
    other.reset_(c.get());
    EXPECT_EQ(c->getRefCount(), 3u);
    other.reset_(c.get());  // the same object: nothing changes
    EXPECT_EQ(c->getRefCount(), 3u);
    other.reset_(nullptr);
    EXPECT_FALSE(other.is_valid());
    copy.reset();
    EXPECT_EQ(c->getRefCount(), 1u);
    // Principals are new objects on every call and outlive the certificate.
    Crypto::X509::PrincipalHndl subject = c->getSubject();
    EXPECT_NE(subject.get(), c->getSubject().get());
    c.reset();
    duz::string name(a);
    subject->getName(name);
    EXPECT_STREQ(name.c_str(), "CN=a");
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(X509Model, ConstructorThatThrowsLeavesTheHandleEmpty) {
  test::TestAllocator a;
  CertificateStoreHndl h;
  new (h.mem_ref(sizeof(RecordingStore)), a, sizeof(RecordingStore)) RecordingStore("s", a);
  ASSERT_TRUE(h.is_valid());
  EXPECT_THROW(
      (new (h.mem_ref(sizeof(Throwing)), a, sizeof(Throwing)) Throwing("t", a)), int);
  EXPECT_FALSE(h.is_valid());
  EXPECT_EQ(a.outstanding(), 0u);
}

namespace {
int g_made = 0;
CertificateStoreHndl makeRecording(const char* name, duz::allocator& a) {
  ++g_made;
  CertificateStoreHndl h;
  new (h.mem_ref(sizeof(RecordingStore)), a, sizeof(RecordingStore)) RecordingStore(name, a);
  return h;
}
}  // namespace

TEST(X509Model, CreateInstanceUsesTheStoreOfTheProviderType) {
  test::TestAllocator a;
  CertificateStore::Factory previous =
      CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, &makeRecording);
  g_made = 0;
  {
    CertificateStoreHndl s =
        CertificateStore::createInstance(Crypto::Provider::TypeOpenSSL, "key.pem", a);
    ASSERT_TRUE(s.is_valid());
    EXPECT_STREQ(s->getName(), "key.pem");
    EXPECT_TRUE(s->open());
    EXPECT_TRUE(s->close());
    EXPECT_FALSE(s->signCertificate(*s));
    for (Crypto::Provider::Type t : {Crypto::Provider::TypeMSCrypto, Crypto::Provider::None})
      EXPECT_FALSE(CertificateStore::createInstance(t, "key.pem", a).is_valid()) << t;
  }
  EXPECT_EQ(g_made, 1);
  CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, previous);
  EXPECT_EQ(a.outstanding(), 0u);
}
