// The crypto exception family and the crypto error definitions.
//
// Error definitions 300001..300015 (accessors Crypto__<name>()) carry message
// templates whose $ErrorText$ the raiser fills. The classes below fix their
// number from Exception::ErrorCode and take the text from the thrower.
//
// Only Exception, RootKeyStoreException and the three RootKeyStore leaves
// with a store code have their own do_throw and serialised type (ids 200 to
// 204); every other class is raised by duz::tThrow, and serialised, as its
// nearest such ancestor. The store code and the TLS error code are not part
// of the serialised form.
#ifndef CRYPTO_COMMON_EXCEPTION_HPP
#define CRYPTO_COMMON_EXCEPTION_HPP

#include <cstdint>

#include "duz/exception"

// Each declaration pairs with a DUZ_DEFINE_ERROR of the same name in Exception.cpp and makes that
// error's accessor visible to code that raises it. This list has to be kept in step with that
// file.
DUZ_DECLARE_ERROR(Crypto, ErrorSSLConfiguration)
DUZ_DECLARE_ERROR(Crypto, ErrorOpenSSLNotAvailable)
DUZ_DECLARE_ERROR(Crypto, ErrorOpenSSLNotAvailableGeneric)
DUZ_DECLARE_ERROR(Crypto, ErrorMSCryptoAPINotAvailable)
DUZ_DECLARE_ERROR(Crypto, ErrorRIDAvidezLibNotAvailable)
DUZ_DECLARE_ERROR(Crypto, ErrorX509StoreNameUnknown)
DUZ_DECLARE_ERROR(Crypto, ErrorX509CreateStore)
DUZ_DECLARE_ERROR(Crypto, ErrorX509ImportStore)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLCreateFilter)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLCreateContext)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLCreateContextGeneric)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLCreateEngine)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLHandshake)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLHandshakeGeneric)
DUZ_DECLARE_ERROR(Crypto, ErrorSSLCertificateValidation)

// The members of a class with a serialised type of its own: it is raised as
// itself, writes its type word (0xFACE0000 + ID) and the version word, and
// its creator rebuilds an empty object after the type word (a version word
// other than 0xFACADE01 raises duz::runtime_error ERR_DUZ_MEM_ERROR).
#define CRYPTO_SERIALISED_TYPE(ID)                                                     \
 public:                                                                               \
  enum : uint32_t { type_id = ID, type_no = 0xFACE0000u + type_id };                   \
  void do_throw() const override {                                                     \
    prepare_throw();                                                                   \
    throw *this;                                                                       \
  }                                                                                    \
  static duz::auto_ptr<duz::exception, duz::default_deleter> creator(duz::istream& is,  \
                                                                     duz::allocator& a); \
  struct type_registrator {                                                            \
    type_registrator();                                                                \
  };                                                                                   \
                                                                                       \
 protected:                                                                            \
  void store_type(duz::ostream& os) const override;                                    \
                                                                                       \
 private:                                                                              \
  static type_registrator registrator_;                                                \
                                                                                       \
 public:

namespace Crypto {

// Root of the family: every class below derives from it. A handler for Crypto::Exception therefore
// catches any of them, whichever class the thrown object has.
class Exception : public duz::exception {
  // Expands to type_id 200 and type_no 0xFACE0000 + 200 = 0xFACE00C8. Its do_throw throws *this
  // with the static type Exception. A subclass without its own expansion that is raised through
  // do_throw therefore reaches handlers as a copy of type Exception, and its own members are lost.
  CRYPTO_SERIALISED_TYPE(200)
 public:
  // There are two number blocks. The first runs from 300000 to 300015, and its members from 300001
  // on equal the numbers of the error definitions. The second runs from 301100 to 301152 and holds
  // the class numbers. Every value is distinct. Leaf classes name their number by member, so
  // renaming a member breaks each class that uses it.
  enum ErrorCode : int32_t {
    ErrorBaseAuthentication = 300000,
    ErrorSSLConfiguration = 300001,
    ErrorOpenSSLNotAvailable = 300002,
    ErrorOpenSSLNotAvailableGeneric = 300003,
    ErrorMSCryptoAPINotAvailable = 300004,
    ErrorRIDAvidezLibNotAvailable = 300005,
    ErrorX509StoreNameUnknown = 300006,
    ErrorX509CreateStore = 300007,
    ErrorX509ImportStore = 300008,
    ErrorSSLCreateFilter = 300009,
    ErrorSSLCreateContext = 300010,
    ErrorSSLCreateContextGeneric = 300011,
    ErrorSSLCreateEngine = 300012,
    ErrorSSLHandshake = 300013,
    ErrorSSLHandshakeGeneric = 300014,
    ErrorSSLCertificateValidation = 300015,
    ErrorBaseCrypto = 301100,
    ErrorInitialization = 301101,
    ErrorRootKeyStore = 301102,
    ErrorRootKeyStoreRecordNotFound = 301103,
    ErrorRootKeyStoreInvalidFormat = 301104,
    ErrorBackupReaderWriter = 301105,
    ErrorCredentialStore = 301106,
    ErrorCredentialNotFound = 301107,
    ErrorUserNotFound = 301108,
    ErrorCredentialNotStored = 301109,
    ErrorCredentialNotUpdated = 301110,
    ErrorCredentialAlreadyExists = 301111,
    ErrorCredentialNotDeleted = 301112,
    ErrorCredentialDecryption = 301113,
    ErrorCertificateDoesNotExist = 301114,
    ErrorCertificateAlreadyExists = 301115,
    // Number of CertificateDefinitionInvalidException, which normalizeCertificateFormat raises for
    // text it cannot decode.
    ErrorCertificateInvalidDefinition = 301116,
    ErrorCertificateStoreEntryIncomplete = 301117,
    ErrorCertificateAssignedToPSE = 301118,
    ErrorSetOwnCertificate = 301119,
    ErrorSetOwnCertificateMissingCertificate = 301120,
    ErrorSetOwnCertificateIncompleteChain = 301121,
    ErrorSetOwnCertificateInvalidChain = 301122,
    ErrorSetOwnCertificateDanglingCertificates = 301123,
    ErrorPSEStoreAlreadyExists = 301124,
    ErrorPSEStoreDoesNotExist = 301125,
    ErrorPSEStoreInvalidDefinition = 301126,
    ErrorPSEStoreDoesNotContainSuchCertificate = 301127,
    ErrorPSEStorePurposeDoesNotExists = 301128,
    ErrorPSEStoreAlreadyInUseByOtherPurpose = 301129,
    ErrorPSEStoreNotAssignedToSuchPurpose = 301130,
    ErrorPSEStorePrivateKeyEncryptionFailed = 301131,
    ErrorPSEStorePrivateKeyDecryptionFailed = 301132,
    ErrorAddCertificate = 301133,
    ErrorCertificateAlreadyExpired = 301134,
    // Number of MissingPrivateKeyException, which parseOwnCertificatePEM raises when the text has
    // no key block.
    ErrorMissingPrivateKey = 301135,
    ErrorPSEStoreNotAssignedToAnyPurpose = 301136,
    // Number of RootKeyStoreInvalidMasterKeyException, one of the three store leaves with a
    // serialised type (id 204).
    ErrorRootKeyStoreInvalidMasterKeyException = 301137,
    ErrorRootKeyMetadataStorageException = 301138,
    ErrorSqlSecureStore = 301139,
    ErrorEncryptionFailed = 301140,
    ErrorDecryptionFailed = 301141,
    ErrorEncryptionKey = 301142,
    ErrorCheckSqlSecureStoreTableExistenceFailed = 301143,
    ErrorCreateSqlSecureStoreTableFailed = 301144,
    ErrorDropSqlSecureStoreTableFailed = 301145,
    ErrorInsertIntoSqlSecureStoreTableFailed = 301146,
    ErrorSelectFromSqlSecureStoreTableFailed = 301147,
    ErrorDeleteFromSqlSecureStoreTableFailed = 301148,
    ErrorAppUserEmpty = 301149,
    ErrorEntryNotFound = 301150,
    // These last two numbers belong to the two store classes whose store code is fixed at -1.
    ErrorRootKeyStoreRecordExists = 301151,
    ErrorRootKeyStorePropagationException = 301152
  };

  // Empty exception data (for the creator).
  Exception();
  // Shares e's data.
  explicit Exception(const duz::exception& e);
  // The caller address is stored with the exception. The noinline constructors in Exception.cpp
  // pass their own return address here, and the other constructors pass whatever the thrower gives
  // them.
  Exception(const char* message, int errorNumber, const char* file, int line, const void* caller);
  ~Exception() override;

 protected:
  // Writes the type word and the version word.
  static void storeTypeWords(duz::ostream& os, uint32_t typeNo);
};

// Forms of the plain classes: wrap (shares another exception's data), group
// (the thrower gives the number), leaf (the class fixes it).
#define CRYPTO_WRAP_EXCEPTION(NAME, BASE)                     \
  class NAME : public BASE {                                  \
   public:                                                    \
    explicit NAME(const duz::exception& e) : BASE(e) {}        \
  };
// A group class has two constructors. The public one is for throwers and records its own return
// address. The protected one lets the group's leaves hand the address they captured on to
// Exception unchanged.
#define CRYPTO_GROUP_EXCEPTION(NAME, BASE)                                          \
  class NAME : public BASE {                                                        \
   public:                                                                          \
    NAME(const char* message, int errorNumber, const char* file, int line);         \
                                                                                    \
   protected:                                                                       \
    NAME(const char* message, int errorNumber, const char* file, int line,          \
         const void* caller)                                                        \
        : BASE(message, errorNumber, file, line, caller) {}                         \
  };
// NUMBER has to name an ErrorCode member. The class's error_number is that value and the leaf
// constructor always passes it, so a thrower cannot choose another number. For example,
// FailedToDropTableException always carries 301145.
#define CRYPTO_LEAF_EXCEPTION(NAME, BASE, NUMBER)                                   \
  class NAME : public BASE {                                                        \
   public:                                                                          \
    enum : int32_t { error_number = Exception::NUMBER };                            \
    NAME(const char* message, const char* file, int line);                          \
  };

// Wrapped classes have no number of their own and keep whatever number and message e carried.
// AppDataEncryptionKeyNotFoundException derives from AppDataEncryptionException, so a handler for
// the latter also catches the former when it is thrown directly.
CRYPTO_WRAP_EXCEPTION(AppDataEncryptionException, Exception)
CRYPTO_WRAP_EXCEPTION(AppDataEncryptionKeyNotFoundException, AppDataEncryptionException)
CRYPTO_GROUP_EXCEPTION(SqlSecureStoreException, Exception)
CRYPTO_LEAF_EXCEPTION(EntryNotFoundException, SqlSecureStoreException, ErrorEntryNotFound)
CRYPTO_LEAF_EXCEPTION(FailedToDeleteFromTableException, SqlSecureStoreException, ErrorDeleteFromSqlSecureStoreTableFailed)
CRYPTO_LEAF_EXCEPTION(FailedToSelectFromTableException, SqlSecureStoreException, ErrorSelectFromSqlSecureStoreTableFailed)
CRYPTO_LEAF_EXCEPTION(FailedToInsertIntoTableException, SqlSecureStoreException, ErrorInsertIntoSqlSecureStoreTableFailed)
CRYPTO_LEAF_EXCEPTION(FailedToDropTableException, SqlSecureStoreException, ErrorDropSqlSecureStoreTableFailed)
CRYPTO_LEAF_EXCEPTION(FailedToCreateTableException, SqlSecureStoreException, ErrorCreateSqlSecureStoreTableFailed)
CRYPTO_LEAF_EXCEPTION(FailedToCheckTableExistenceException, SqlSecureStoreException, ErrorCheckSqlSecureStoreTableExistenceFailed)
CRYPTO_LEAF_EXCEPTION(EncryptionKeyException, SqlSecureStoreException, ErrorEncryptionKey)
CRYPTO_LEAF_EXCEPTION(DecryptionFailedException, SqlSecureStoreException, ErrorDecryptionFailed)
CRYPTO_LEAF_EXCEPTION(EncryptionFailedException, SqlSecureStoreException, ErrorEncryptionFailed)
CRYPTO_GROUP_EXCEPTION(CertificateAdministrationException, Exception)
CRYPTO_LEAF_EXCEPTION(AddCertificateException, CertificateAdministrationException, ErrorSetOwnCertificate)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateException, CertificateAdministrationException, ErrorSetOwnCertificate)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateMissingCertificateException, CertificateAdministrationException, ErrorSetOwnCertificateMissingCertificate)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateIncompleteChainException, CertificateAdministrationException, ErrorSetOwnCertificateIncompleteChain)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateInvalidChainException, CertificateAdministrationException, ErrorSetOwnCertificateInvalidChain)
CRYPTO_LEAF_EXCEPTION(SetOwnCertificateDanglingCertificatesException, CertificateAdministrationException, ErrorSetOwnCertificateDanglingCertificates)
CRYPTO_LEAF_EXCEPTION(CertificateDoesNotExistException, CertificateAdministrationException, ErrorCertificateDoesNotExist)
CRYPTO_LEAF_EXCEPTION(CertificateAlreadyExistsException, CertificateAdministrationException, ErrorCertificateAlreadyExists)
CRYPTO_LEAF_EXCEPTION(CertificateDefinitionInvalidException, CertificateAdministrationException, ErrorCertificateInvalidDefinition)
CRYPTO_LEAF_EXCEPTION(CertificateStoreEntryIncompleteException, CertificateAdministrationException, ErrorCertificateStoreEntryIncomplete)
CRYPTO_LEAF_EXCEPTION(CertificateAssignedToPSEException, CertificateAdministrationException, ErrorCertificateAssignedToPSE)
CRYPTO_LEAF_EXCEPTION(PSEStoreAlreadyExistsException, CertificateAdministrationException, ErrorPSEStoreAlreadyExists)
CRYPTO_LEAF_EXCEPTION(PSEStoreDoesNotExistException, CertificateAdministrationException, ErrorPSEStoreDoesNotExist)
CRYPTO_LEAF_EXCEPTION(PSEStoreDefinitionInvalidException, CertificateAdministrationException, ErrorPSEStoreInvalidDefinition)
CRYPTO_LEAF_EXCEPTION(PSEStoreDoesNotContainSuchCertificateException, CertificateAdministrationException, ErrorPSEStoreDoesNotContainSuchCertificate)
CRYPTO_LEAF_EXCEPTION(PSEStorePurposeDoesNotExistsException, CertificateAdministrationException, ErrorPSEStorePurposeDoesNotExists)
CRYPTO_LEAF_EXCEPTION(PSEStoreAlreadyInUseByOtherPurposeException, CertificateAdministrationException, ErrorPSEStoreAlreadyInUseByOtherPurpose)
CRYPTO_LEAF_EXCEPTION(PSEStoreNotAssignedToSuchPurposeException, CertificateAdministrationException, ErrorPSEStoreNotAssignedToSuchPurpose)
CRYPTO_LEAF_EXCEPTION(EncryptingPrivateKeyFailedException, CertificateAdministrationException, ErrorPSEStorePrivateKeyEncryptionFailed)
CRYPTO_LEAF_EXCEPTION(DecryptingPrivateKeyFailedException, CertificateAdministrationException, ErrorPSEStorePrivateKeyDecryptionFailed)
CRYPTO_LEAF_EXCEPTION(CertificateAlreadyExpiredException, CertificateAdministrationException, ErrorCertificateAlreadyExpired)
CRYPTO_LEAF_EXCEPTION(MissingPrivateKeyException, CertificateAdministrationException, ErrorMissingPrivateKey)
CRYPTO_LEAF_EXCEPTION(PSEStoreNotAssignedToAnyPurposeException, CertificateAdministrationException, ErrorPSEStoreNotAssignedToAnyPurpose)
CRYPTO_GROUP_EXCEPTION(CredentialStoreException, Exception)
CRYPTO_LEAF_EXCEPTION(CredentialNotFoundException, CredentialStoreException, ErrorCredentialNotFound)
CRYPTO_LEAF_EXCEPTION(UserNotFoundException, CredentialStoreException, ErrorUserNotFound)
CRYPTO_LEAF_EXCEPTION(CredentialNotStoredException, CredentialStoreException, ErrorCredentialNotStored)
CRYPTO_LEAF_EXCEPTION(CredentialNotUpdatedException, CredentialStoreException, ErrorCredentialNotUpdated)
CRYPTO_LEAF_EXCEPTION(CredentialAlreadyExistsException, CredentialStoreException, ErrorCredentialAlreadyExists)
CRYPTO_LEAF_EXCEPTION(CredentialNotDeletedException, CredentialStoreException, ErrorCredentialNotDeleted)
CRYPTO_LEAF_EXCEPTION(CredentialDecryptionException, CredentialStoreException, ErrorCredentialDecryption)
CRYPTO_LEAF_EXCEPTION(BackupReaderWriterException, Exception, ErrorBackupReaderWriter)

class InitializationException : public Exception {
 public:
  // The number is fixed as it is for a leaf, but the constructor does not come from the leaf
  // macro: it takes the caller address from the thrower instead of capturing it.
  enum : int32_t { error_number = Exception::ErrorInitialization };
  InitializationException(const char* message, const char* file, int line, const void* caller);
};
// RootKeyMetadataStorageException uses 301138 from the class block. CryptoLibInvalidException
// takes 300005 from the first block, the same number as the ErrorRIDAvidezLibNotAvailable error
// definition. Every other class with a fixed number uses a value from 301100 up.
CRYPTO_LEAF_EXCEPTION(RootKeyMetadataStorageException, Exception, ErrorRootKeyMetadataStorageException)
CRYPTO_LEAF_EXCEPTION(CryptoLibInvalidException, Exception, ErrorRIDAvidezLibNotAvailable)

#undef CRYPTO_WRAP_EXCEPTION
#undef CRYPTO_GROUP_EXCEPTION
#undef CRYPTO_LEAF_EXCEPTION

// A failure of the secure store in the file system; the store's own error
// code travels with it (-1: none given, 0: default constructed).
class RootKeyStoreException : public Exception {
  // Id 201, type word 0xFACE00C9. The three store leaves below expand the same macro, so each of
  // them is raised and serialised as itself. The two store classes at the end of this header are
  // not.
  CRYPTO_SERIALISED_TYPE(201)
  RootKeyStoreException();
  // The thrower chooses the number, and zoriErrorCode is stored unchanged in m_zoriErrorCode.
  RootKeyStoreException(const char* message, int errorNumber, const char* file, int line,
                        const void* caller, int32_t zoriErrorCode);
  ~RootKeyStoreException() override;
  int32_t getZoriErrorCode() const { return m_zoriErrorCode; }

 private:
  // A copy that the creator rebuilds comes from the default constructor. Because the code is not
  // serialised, such a copy reports 0 whatever the original held.
  int32_t m_zoriErrorCode;
};

// Each store leaf gets its own serialised type and a default constructor for the creator. Its
// other constructor fixes the number to error_number, while the thrower supplies the caller
// address and the store code.
#define CRYPTO_ROOTKEY_LEAF(NAME, NUMBER, ID)                                          \
  class NAME : public RootKeyStoreException {                                          \
    CRYPTO_SERIALISED_TYPE(ID)                                                         \
    enum : int32_t { error_number = Exception::NUMBER };                               \
    NAME();                                                                            \
    NAME(const char* message, const char* file, int line, const void* caller,          \
         int32_t zoriErrorCode);                                                       \
    ~NAME() override;                                                                  \
  };

// Type words: 202 gives 0xFACE00CA, 203 gives 0xFACE00CB and 204 gives 0xFACE00CC. Each id is
// distinct from 200, from 201 and from the others, and each is registered as a type of its own.
CRYPTO_ROOTKEY_LEAF(RootKeyStoreRecordNotFoundException, ErrorRootKeyStoreRecordNotFound, 202)
CRYPTO_ROOTKEY_LEAF(RootKeyStoreInvalidFormatException, ErrorRootKeyStoreInvalidFormat, 203)
CRYPTO_ROOTKEY_LEAF(RootKeyStoreInvalidMasterKeyException,
                    ErrorRootKeyStoreInvalidMasterKeyException, 204)
#undef CRYPTO_ROOTKEY_LEAF
#undef CRYPTO_SERIALISED_TYPE

// Raised, and serialised, as RootKeyStoreException; store code -1.
class RootKeyStoreRecordExistsException : public RootKeyStoreException {
 public:
  // The number is fixed at 301151 and the store code is always -1. There is no macro expansion
  // here, so do_throw is inherited from RootKeyStoreException, which is why the exception is
  // raised as that class.
  enum : int32_t { error_number = Exception::ErrorRootKeyStoreRecordExists };
  RootKeyStoreRecordExistsException(const char* message, const char* file, int line,
                                    const void* caller);
};
// Same shape as the class above, with the fixed number 301152. A handler for RootKeyStoreException
// covers both classes.
class RootKeyStorePropagationException : public RootKeyStoreException {
 public:
  enum : int32_t { error_number = Exception::ErrorRootKeyStorePropagationException };
  RootKeyStorePropagationException(const char* message, const char* file, int line,
                                   const void* caller);
};

// A TLS failure with the crypto library's TLS error code.
class SSLException : public Exception {
 public:
  // The thrower picks errorNumber. sslError is kept apart from it and is read only by
  // isServerError and getSSLError.
  SSLException(const char* message, int errorNumber, const char* file, int line,
               int32_t sslError);
  // False for the codes that name a failure on this side of the connection.
  bool isServerError() const;
  int32_t getSSLError() const { return _sslError; }

 private:
  // Kept signed; isServerError converts it to unsigned before comparing it with the table ranges.
  int32_t _sslError;
};

}  // namespace Crypto

#endif
