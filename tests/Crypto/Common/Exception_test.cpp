// The crypto error definitions and the crypto exception family: numbers,
// texts, how each class is raised and its serialised form.
#include "Crypto/Common/Exception.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/test_allocator.h"
#include "support/error_definitions.h"

namespace {

// Each row ties an error constant to its number, its symbolic name and its message template,
// numbered 300001 to 300015 in row order; a template holding $ErrorText$ is filled from the
// message argument of that name, as the next test shows, and the others carry fixed text.
const veldra_test::ErrorDefinition kDefinitions[] = {
    {Crypto__ErrorSSLConfiguration, 300001, "ErrorSSLConfiguration",
     "Invalid SSL configuration: $ErrorText$"},
    {Crypto__ErrorOpenSSLNotAvailable, 300002, "ErrorOpenSSLNotAvailable",
     "OpenSSL is not available: $ErrorText$"},
    {Crypto__ErrorOpenSSLNotAvailableGeneric, 300003, "ErrorOpenSSLNotAvailableGeneric",
     "OpenSSL is not available"},
    {Crypto__ErrorMSCryptoAPINotAvailable, 300004, "ErrorMSCryptoAPINotAvailable",
     "MS Crypto API is not available"},
    {Crypto__ErrorRIDAvidezLibNotAvailable, 300005, "ErrorRIDAvidezLibNotAvailable",
     "QOR crypto lib is not available: $ErrorText$"},
    {Crypto__ErrorX509StoreNameUnknown, 300006, "ErrorX509StoreNameUnknown",
     "Cannot create certificate store"},
    {Crypto__ErrorX509CreateStore, 300007, "ErrorX509CreateStore", "Cannot create certificate store"},
    {Crypto__ErrorX509ImportStore, 300008, "ErrorX509ImportStore", "Certificate store import error"},
    {Crypto__ErrorSSLCreateFilter, 300009, "ErrorSSLCreateFilter", "Cannot create SSL filter"},
    {Crypto__ErrorSSLCreateContext, 300010, "ErrorSSLCreateContext",
     "Cannot create SSL context: $ErrorText$"},
    {Crypto__ErrorSSLCreateContextGeneric, 300011, "ErrorSSLCreateContextGeneric",
     "Cannot create SSL context"},
    {Crypto__ErrorSSLCreateEngine, 300012, "ErrorSSLCreateEngine",
     "Cannot create SSL engine: $ErrorText$"},
    {Crypto__ErrorSSLHandshake, 300013, "ErrorSSLHandshake", "SSL handshake failed: $ErrorText$"},
    {Crypto__ErrorSSLHandshakeGeneric, 300014, "ErrorSSLHandshakeGeneric", "SSL handshake failed"},
    {Crypto__ErrorSSLCertificateValidation, 300015, "ErrorSSLCertificateValidation",
     "SSL certificate validation failed: $ErrorText$"},
};

TEST(CryptoErrorDefinitions, NumbersNamesAndTemplates) { veldra_test::expectDefinitions(kDefinitions); }

// The message argument named "ErrorText" replaces the $ErrorText$ placeholder of the 300001
// template when the first message is expanded into the caller's buffer; the error number is not
// affected by the argument.
TEST(CryptoErrorDefinitions, ErrorTextFillsTheTemplate) {
  duz::runtime_error e(__FILE__, __LINE__, Crypto::ErrorSSLConfiguration);
  e << duz::msgarg_text("ErrorText", "no trust store", false);
  char text[200];
  // The 200-byte buffer is far longer than the expected 41 characters, so the comparison below
  // sees the whole expansion and not a cut-off one.
  e.begin().expand(text, sizeof text);
  EXPECT_STREQ(text, "Invalid SSL configuration: no trust store");
  EXPECT_EQ(e.error_no(), 300001);
}

// Every class with the number it fixes, raised by its constructor.
TEST(CryptoExceptions, LeavesCarryTheirNumberAndTheThrowersText) {
  // Each actual value is computed while the array is being built, so every constructor runs before
  // the first expectation; a constructor that threw would fail the whole test without naming the
  // case.
  struct Case {
    const char* name;
    int expected;
    int actual;
  } cases[] = {
      {"EntryNotFound", 301150, Crypto::EntryNotFoundException("m", "f", 1).error_no()},
      {"FailedToDelete", 301148, Crypto::FailedToDeleteFromTableException("m", "f", 1).error_no()},
      {"FailedToSelect", 301147, Crypto::FailedToSelectFromTableException("m", "f", 1).error_no()},
      {"FailedToInsert", 301146, Crypto::FailedToInsertIntoTableException("m", "f", 1).error_no()},
      {"FailedToDrop", 301145, Crypto::FailedToDropTableException("m", "f", 1).error_no()},
      {"FailedToCreate", 301144, Crypto::FailedToCreateTableException("m", "f", 1).error_no()},
      {"FailedToCheck", 301143, Crypto::FailedToCheckTableExistenceException("m", "f", 1).error_no()},
      {"EncryptionKey", 301142, Crypto::EncryptionKeyException("m", "f", 1).error_no()},
      {"DecryptionFailed", 301141, Crypto::DecryptionFailedException("m", "f", 1).error_no()},
      {"EncryptionFailed", 301140, Crypto::EncryptionFailedException("m", "f", 1).error_no()},
      {"AddCertificate", 301119, Crypto::AddCertificateException("m", "f", 1).error_no()},
      {"SetOwnCertificate", 301119, Crypto::SetOwnCertificateException("m", "f", 1).error_no()},
      {"MissingCertificate", 301120,
       Crypto::SetOwnCertificateMissingCertificateException("m", "f", 1).error_no()},
      {"IncompleteChain", 301121,
       Crypto::SetOwnCertificateIncompleteChainException("m", "f", 1).error_no()},
      {"InvalidChain", 301122, Crypto::SetOwnCertificateInvalidChainException("m", "f", 1).error_no()},
      {"Dangling", 301123,
       Crypto::SetOwnCertificateDanglingCertificatesException("m", "f", 1).error_no()},
      {"CertDoesNotExist", 301114, Crypto::CertificateDoesNotExistException("m", "f", 1).error_no()},
      {"CertAlreadyExists", 301115, Crypto::CertificateAlreadyExistsException("m", "f", 1).error_no()},
      {"CertDefinition", 301116, Crypto::CertificateDefinitionInvalidException("m", "f", 1).error_no()},
      {"EntryIncomplete", 301117,
       Crypto::CertificateStoreEntryIncompleteException("m", "f", 1).error_no()},
      {"AssignedToPSE", 301118, Crypto::CertificateAssignedToPSEException("m", "f", 1).error_no()},
      {"PSEExists", 301124, Crypto::PSEStoreAlreadyExistsException("m", "f", 1).error_no()},
      {"PSEDoesNotExist", 301125, Crypto::PSEStoreDoesNotExistException("m", "f", 1).error_no()},
      {"PSEDefinition", 301126, Crypto::PSEStoreDefinitionInvalidException("m", "f", 1).error_no()},
      {"PSENoSuchCert", 301127,
       Crypto::PSEStoreDoesNotContainSuchCertificateException("m", "f", 1).error_no()},
      {"PSEPurpose", 301128, Crypto::PSEStorePurposeDoesNotExistsException("m", "f", 1).error_no()},
      {"PSEInUse", 301129, Crypto::PSEStoreAlreadyInUseByOtherPurposeException("m", "f", 1).error_no()},
      {"PSENotAssigned", 301130,
       Crypto::PSEStoreNotAssignedToSuchPurposeException("m", "f", 1).error_no()},
      {"EncryptingKey", 301131, Crypto::EncryptingPrivateKeyFailedException("m", "f", 1).error_no()},
      {"DecryptingKey", 301132, Crypto::DecryptingPrivateKeyFailedException("m", "f", 1).error_no()},
      {"Expired", 301134, Crypto::CertificateAlreadyExpiredException("m", "f", 1).error_no()},
      {"MissingKey", 301135, Crypto::MissingPrivateKeyException("m", "f", 1).error_no()},
      {"NoPurpose", 301136, Crypto::PSEStoreNotAssignedToAnyPurposeException("m", "f", 1).error_no()},
      {"CredNotFound", 301107, Crypto::CredentialNotFoundException("m", "f", 1).error_no()},
      {"UserNotFound", 301108, Crypto::UserNotFoundException("m", "f", 1).error_no()},
      {"CredNotStored", 301109, Crypto::CredentialNotStoredException("m", "f", 1).error_no()},
      {"CredNotUpdated", 301110, Crypto::CredentialNotUpdatedException("m", "f", 1).error_no()},
      {"CredExists", 301111, Crypto::CredentialAlreadyExistsException("m", "f", 1).error_no()},
      {"CredNotDeleted", 301112, Crypto::CredentialNotDeletedException("m", "f", 1).error_no()},
      {"CredDecryption", 301113, Crypto::CredentialDecryptionException("m", "f", 1).error_no()},
      {"BackupReaderWriter", 301105, Crypto::BackupReaderWriterException("m", "f", 1).error_no()},
      {"Initialization", 301101, Crypto::InitializationException("m", "f", 1, nullptr).error_no()},
      {"RootKeyMetadata", 301138, Crypto::RootKeyMetadataStorageException("m", "f", 1).error_no()},
      {"CryptoLibInvalid", 300005, Crypto::CryptoLibInvalidException("m", "f", 1).error_no()},
      {"RecordNotFound", 301103,
       Crypto::RootKeyStoreRecordNotFoundException("m", "f", 1, nullptr, 7).error_no()},
      {"InvalidFormat", 301104,
       Crypto::RootKeyStoreInvalidFormatException("m", "f", 1, nullptr, 7).error_no()},
      {"InvalidMasterKey", 301137,
       Crypto::RootKeyStoreInvalidMasterKeyException("m", "f", 1, nullptr, 7).error_no()},
      {"RecordExists", 301151, Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr).error_no()},
      {"Propagation", 301152, Crypto::RootKeyStorePropagationException("m", "f", 1, nullptr).error_no()},
      {"Group", 301139, Crypto::SqlSecureStoreException("m", 301139, "f", 1).error_no()},
      {"SSL", 300013, Crypto::SSLException("m", 300013, "f", 1, 5).error_no()},
  };
  // Every pair is checked even after a mismatch, so one run reports each wrong number rather than
  // only the first.
  for (const Case& c : cases) {
    // The name appears in the failure output, because the numbers alone do not say which class is
    // being checked.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// Catching by the foundation's base reference shows that a Crypto leaf keeps its number and its
// file and line data when handled as a plain duz::exception.
TEST(CryptoExceptions, CaughtAsTheFoundationsExceptionWithItsMessage) {
  try {
    throw Crypto::EntryNotFoundException("no such entry", "store.cpp", 42);
  } catch (const duz::exception& e) {
    EXPECT_EQ(e.error_no(), 301150);
    // what() returns the message given as the first constructor argument, not a text expanded from
    // a template.
    EXPECT_STREQ(e.what(), "no such entry");
    EXPECT_STREQ(e.file(), "store.cpp");
    EXPECT_EQ(e.line(), 42);
  }
}

// Wrapping a foundation error copies neither a number of its own nor a message; the wrapper
// reports the inner number 4711 and compares equal to the exception it was built from.
TEST(CryptoExceptions, WrapSharesTheDataOfTheWrappedException) {
  duz::runtime_error inner(__FILE__, __LINE__, 4711, "inner text");
  Crypto::AppDataEncryptionKeyNotFoundException wrapped(inner);
  EXPECT_EQ(wrapped.error_no(), 4711);
  EXPECT_TRUE(wrapped == inner);
}

// The store code is -1 for the two classes whose constructors take no code, 0 for a default-built
// store exception, and otherwise the value passed as the last constructor argument, for example 17
// or 3.
TEST(CryptoExceptions, RootKeyStoreCodes) {
  EXPECT_EQ(Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr).getZoriErrorCode(), -1);
  EXPECT_EQ(Crypto::RootKeyStorePropagationException("m", "f", 1, nullptr).getZoriErrorCode(), -1);
  EXPECT_EQ(Crypto::RootKeyStoreException().getZoriErrorCode(), 0);
  EXPECT_EQ(Crypto::RootKeyStoreInvalidFormatException("m", "f", 1, nullptr, 17).getZoriErrorCode(),
            17);
  EXPECT_EQ(Crypto::RootKeyStoreException("m", 301102, "f", 1, nullptr, 3).getZoriErrorCode(), 3);
}

// Each code is passed in as a signed 32-bit value; 0xFFFFFFFF, for example, becomes -1 and still
// counts as a server error.
TEST(CryptoExceptions, ServerErrorClassification) {
  struct Case {
    uint32_t code;
    // The table places neighbouring codes on each side of a change, for example 0x20000101 gives
    // false and 0x20000102 gives true, so moving a boundary by one fails a row.
    bool server;
  } cases[] = {
      {0x20000100u, false}, {0x20000101u, false}, {0x20000102u, true},  {0x200000FFu, true},
      {0x2000030Cu, false}, {0x2000030Du, true},  {0x2000030Eu, false}, {0x20000313u, false},
      {0x20000314u, true},  {0x20000504u, false}, {0x20000505u, true},  {0x2000051Eu, false},
      {0x20001049u, false}, {0x2000104Au, true},  {0x20001111u, false}, {0x20001116u, false},
      {0x20001117u, true},  {0x20001110u, true},  {0x20000000u, true},  {0xFFFFFFFFu, true},
  };
  // Every code gets a fresh exception, so no classification can carry over from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Crypto::SSLException e("tls", 300013, "f", 1, int32_t(c.code));
    EXPECT_EQ(e.isServerError(), c.server);
  }
}

// The foundation's throw raises each class as the nearest class with its
// own do_throw.
TEST(CryptoExceptions, RaisedAsTheNearestClassWithItsOwnThrow) {
  // The catch clauses go from the most derived class to the base, so the first clause that matches
  // names the dynamic type that tThrow raised.
  auto raiseAs = [](const duz::exception& e) -> std::string {
    try {
      // tThrow receives only a base reference, so the class it raises depends on the object's
      // do_throw override and not on the static type.
      duz::tThrow(e);
    } catch (const Crypto::RootKeyStoreRecordNotFoundException&) {
      return "RecordNotFound";
    } catch (const Crypto::RootKeyStoreException& r) {
      return "RootKeyStore " + std::to_string(r.getZoriErrorCode());
    } catch (const Crypto::Exception&) {
      return "Exception";
    } catch (const duz::exception&) {
      return "foundation";
    }
    // Reached only when tThrow returns without raising; the empty text then fails each expectation
    // below.
    return "";
  };
  EXPECT_EQ(raiseAs(Crypto::RootKeyStoreRecordNotFoundException("m", "f", 1, nullptr, 9)),
            "RecordNotFound");
  // RecordExists has no do_throw of its own and is raised as RootKeyStoreException, yet the -1
  // store code survives, so the object raised carries that value with it.
  EXPECT_EQ(raiseAs(Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr)),
            "RootKeyStore -1");
  EXPECT_EQ(raiseAs(Crypto::EntryNotFoundException("m", "f", 1)), "Exception");
  // An SSL exception, like a plain leaf, is raised as Crypto::Exception.
  EXPECT_EQ(raiseAs(Crypto::SSLException("m", 300013, "f", 1, 0)), "Exception");
}

// The helpers serialise with the same counting allocator they later read back with, so a test can
// measure leaks in each direction.
class CryptoExceptionStream : public ::testing::Test {
 protected:
  // Every stream and string these helpers create allocates from this allocator, which is what the
  // outstanding() checks rely on.
  test::TestAllocator a;

  std::string bytes(const duz::exception& e) {
    duz::ostringstream os(a);
    // The second argument asks serialize to include the type header; the type-word test below
    // reads that header from the first eight bytes.
    e.serialize(os, true);
    // Copies the stream buffer's length rather than stopping at the first NUL, because the header
    // words can contain zero bytes.
    return std::string(os.c_str(), os.rdbuf()->size());
  }
  duz::auto_ptr<duz::exception, duz::default_deleter> read(const std::string& b) {
    // Building the string from a pointer and a length keeps any zero bytes, and the stream is
    // opened only for input so that deserialize reads from the start.
    duz::stringstream is(duz::string(b.data(), b.size(), a), duz::ios_base::in, a);
    return duz::exception::deserialize(is, a);
  }
  // Lays out a 32-bit value high byte first; word(0xFACADE01) yields the four bytes FA CA DE 01 in
  // that order.
  static std::string word(uint32_t w) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((w >> shift) & 0xFF);
    return s;
  }
};

// A class with no registered type of its own is written with the word of its nearest registered
// base class.
TEST_F(CryptoExceptionStream, TypeWordsOfTheNearestRegisteredClass) {
  struct Case {
    const char* name;
    std::string written;
    uint32_t type;
  } cases[] = {
      {"CredentialNotFound", bytes(Crypto::CredentialNotFoundException("m", "f", 1)), 0xFACE00C8u},
      {"RecordExists", bytes(Crypto::RootKeyStoreRecordExistsException("m", "f", 1, nullptr)),
       0xFACE00C9u},
      {"RecordNotFound",
       bytes(Crypto::RootKeyStoreRecordNotFoundException("m", "f", 1, nullptr, 1)), 0xFACE00CAu},
      {"InvalidFormat", bytes(Crypto::RootKeyStoreInvalidFormatException("m", "f", 1, nullptr, 1)),
       0xFACE00CBu},
      {"InvalidMasterKey",
       bytes(Crypto::RootKeyStoreInvalidMasterKeyException("m", "f", 1, nullptr, 1)), 0xFACE00CCu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT stops this case before substr could read past a short result.
    ASSERT_GE(c.written.size(), 8u);
    // Each result must start with the class's type word followed by the common version word
    // 0xFACADE01.
    EXPECT_EQ(c.written.substr(0, 8), word(c.type) + word(0xFACADE01u));
  }
}

// Reading bytes back rebuilds the object as the registered class named by its type word, which
// dynamic_cast can then recover.
TEST_F(CryptoExceptionStream, RoundTripRebuildsTheRegisteredClass) {
  Crypto::RootKeyStoreInvalidFormatException original("bad record", "store.cpp", 12, nullptr, 5);
  auto back = read(bytes(original));
  ASSERT_NE(back.get(), nullptr);
  auto* typed = dynamic_cast<Crypto::RootKeyStoreInvalidFormatException*>(back.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->error_no(), 301104);
  EXPECT_EQ(typed->line(), 12);
  EXPECT_STREQ(typed->file(), "store.cpp");
  EXPECT_EQ(std::string(typed->begin().message()), "bad record");
  // Only the number, the file, the line and the message travel, so the rebuilt store code is 0
  // whatever value was given.
  EXPECT_EQ(typed->getZoriErrorCode(), 0);  // the store code is not serialised

  auto leaf = read(bytes(Crypto::DecryptionFailedException("cannot decrypt", "s.cpp", 3)));
  ASSERT_NE(leaf.get(), nullptr);
  // A leaf with no registration of its own comes back as a Crypto::Exception but not as a store
  // exception, so its exact leaf type is gone.
  EXPECT_NE(dynamic_cast<Crypto::Exception*>(leaf.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Crypto::RootKeyStoreException*>(leaf.get()), nullptr);
  EXPECT_EQ(leaf->error_no(), 301141);

  // RootKeyStorePropagationException comes back as RootKeyStoreException and keeps its number
  // 301152.
  auto root = read(bytes(Crypto::RootKeyStorePropagationException("p", "s.cpp", 4, nullptr)));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_NE(dynamic_cast<Crypto::RootKeyStoreException*>(root.get()), nullptr);
  EXPECT_EQ(root->error_no(), 301152);
}

// Overwrites bytes 4 to 7, the version word, and leaves the type word intact, so only the version
// check can reject the input.
TEST_F(CryptoExceptionStream, WrongVersionWordIsAMemoryCorruptionError) {
  std::string b = bytes(Crypto::CredentialNotFoundException("m", "f", 1));
  b.replace(4, 4, word(0xFACADE02u));
  // The allocator count is taken once the bytes exist, so the final check sees only what the
  // failed read did.
  size_t before = a.outstanding();
  try {
    // The returned pointer is dropped; should a read succeed, the FAIL line is what reports it.
    read(b);
    FAIL() << "no error raised";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(e.error_no(), 1000027);
    // The arguments hold the versions in decimal: 0xFACADE02 is 4207599106 and 0xFACADE01 is
    // 4207599105.
    EXPECT_STREQ(e.get_msgarg_by_name("CURRENT"), "4207599106");
    EXPECT_STREQ(e.get_msgarg_by_name("EXPECT"), "4207599105");
  }
  // Equal counts show that a read rejected partway returns everything it allocated before the
  // error.
  EXPECT_EQ(a.outstanding(), before);
}

}  // namespace
