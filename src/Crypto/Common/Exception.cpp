/*
 * Defines the crypto error messages and the bodies of the exception family that Exception.hpp
 * declares. Every constructor ends in duz::exception, which receives the message, the number, the
 * source file, the line and a caller address. The group, leaf and TLS constructors are noinline
 * and take that address with __builtin_return_address(0), so it points into the code that built
 * the exception. SSLException adds a check over a fixed table of TLS error code ranges. The five
 * classes with a serialised type get a writer of their type words, a creator that rebuilds them
 * from a stream, and a static registrator that hands the creator to duz::register_exception_type
 * during static initialisation.
 */
#include "Crypto/Common/Exception.hpp"

#include "duz/impl/exception_class.h"
#include "duz/istream"
#include "duz/ostream"

// Each entry binds a name in the Crypto group to a number and a message template. The numbers
// 300001 to 300015 equal the members of the same names in Exception::ErrorCode, so a change here
// has to be made in that enum and in the DUZ_DECLARE_ERROR list as well.
DUZ_DEFINE_ERROR(Crypto, ErrorSSLConfiguration, 300001, "Invalid SSL configuration: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorOpenSSLNotAvailable, 300002, "OpenSSL is not available: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorOpenSSLNotAvailableGeneric, 300003, "OpenSSL is not available")
DUZ_DEFINE_ERROR(Crypto, ErrorMSCryptoAPINotAvailable, 300004, "MS Crypto API is not available")
DUZ_DEFINE_ERROR(Crypto, ErrorRIDAvidezLibNotAvailable, 300005, "QOR crypto lib is not available: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorX509StoreNameUnknown, 300006, "Cannot create certificate store")
DUZ_DEFINE_ERROR(Crypto, ErrorX509CreateStore, 300007, "Cannot create certificate store")
DUZ_DEFINE_ERROR(Crypto, ErrorX509ImportStore, 300008, "Certificate store import error")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLCreateFilter, 300009, "Cannot create SSL filter")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLCreateContext, 300010, "Cannot create SSL context: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLCreateContextGeneric, 300011, "Cannot create SSL context")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLCreateEngine, 300012, "Cannot create SSL engine: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLHandshake, 300013, "SSL handshake failed: $ErrorText$")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLHandshakeGeneric, 300014, "SSL handshake failed")
DUZ_DEFINE_ERROR(Crypto, ErrorSSLCertificateValidation, 300015, "SSL certificate validation failed: $ErrorText$")

namespace Crypto {

// ---- Exception ------------------------------------------------------------------

Exception::Exception() : duz::exception() {}

// The wrap classes of the header are built through this constructor: they take over an existing
// exception's data instead of building new data.
Exception::Exception(const duz::exception& e) : duz::exception(e) {}

// The arguments arrive as message, number, file, line, caller, but duz::exception takes them as
// file, line, number, message, caller, so every constructor that forwards here depends on this
// reordering.
Exception::Exception(const char* message, int errorNumber, const char* file, int line,
                     const void* caller)
    : duz::exception(file, line, errorNumber, message, caller) {}

Exception::~Exception() {}

// Writes the type number first and then duz::impl::kExceptionClassEnd. The creator reads the word
// that follows the type word with read_int, so the two writes have to stay in this order.
void Exception::storeTypeWords(duz::ostream& os, uint32_t typeNo) {
  write_int(os, typeNo);
  write_int(os, duz::impl::kExceptionClassEnd);
}


// ---- the plain classes ----------------------------------------------------------

#define CRYPTO_GROUP_EXCEPTION_IMPL(NAME, BASE)                                       \
  __attribute__((noinline)) NAME::NAME(const char* message, int errorNumber,          \
                                       const char* file, int line)                    \
      : BASE(message, errorNumber, file, line, __builtin_return_address(0)) {}
// The group form passes the thrower's number through, and the leaf form passes the class's own
// error_number, so EntryNotFoundException, for example, always carries 301150. Both forms are
// noinline so that __builtin_return_address(0) yields the return point in the function that
// constructs the exception; if the constructor were inlined, it would name a frame one level
// further up. A leaf calls its group's protected five-argument constructor, so the leaf's own
// captured address is the one recorded, not one taken inside the group constructor.
#define CRYPTO_LEAF_EXCEPTION_IMPL(NAME, BASE)                                        \
  __attribute__((noinline)) NAME::NAME(const char* message, const char* file, int line) \
      : BASE(message, error_number, file, line, __builtin_return_address(0)) {}

// There is one line for each class that the header declares with the group or leaf macro. A class
// declared there without a line here has no constructor body, and a program that constructs it
// fails to link.
CRYPTO_GROUP_EXCEPTION_IMPL(SqlSecureStoreException, Exception)
CRYPTO_LEAF_EXCEPTION_IMPL(EntryNotFoundException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToDeleteFromTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToSelectFromTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToInsertIntoTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToDropTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToCreateTableException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(FailedToCheckTableExistenceException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(EncryptionKeyException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(DecryptionFailedException, SqlSecureStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(EncryptionFailedException, SqlSecureStoreException)
CRYPTO_GROUP_EXCEPTION_IMPL(CertificateAdministrationException, Exception)
CRYPTO_LEAF_EXCEPTION_IMPL(AddCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(SetOwnCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(SetOwnCertificateMissingCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(SetOwnCertificateIncompleteChainException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(SetOwnCertificateInvalidChainException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(SetOwnCertificateDanglingCertificatesException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateDoesNotExistException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateAlreadyExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateDefinitionInvalidException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateStoreEntryIncompleteException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateAssignedToPSEException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreAlreadyExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreDoesNotExistException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreDefinitionInvalidException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreDoesNotContainSuchCertificateException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStorePurposeDoesNotExistsException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreAlreadyInUseByOtherPurposeException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreNotAssignedToSuchPurposeException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(EncryptingPrivateKeyFailedException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(DecryptingPrivateKeyFailedException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(CertificateAlreadyExpiredException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(MissingPrivateKeyException, CertificateAdministrationException)
CRYPTO_LEAF_EXCEPTION_IMPL(PSEStoreNotAssignedToAnyPurposeException, CertificateAdministrationException)
CRYPTO_GROUP_EXCEPTION_IMPL(CredentialStoreException, Exception)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialNotFoundException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(UserNotFoundException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialNotStoredException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialNotUpdatedException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialAlreadyExistsException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialNotDeletedException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(CredentialDecryptionException, CredentialStoreException)
CRYPTO_LEAF_EXCEPTION_IMPL(BackupReaderWriterException, Exception)
CRYPTO_LEAF_EXCEPTION_IMPL(RootKeyMetadataStorageException, Exception)
CRYPTO_LEAF_EXCEPTION_IMPL(CryptoLibInvalidException, Exception)

InitializationException::InitializationException(const char* message, const char* file, int line,
                                                 const void* caller)
    : Exception(message, error_number, file, line, caller) {}

// ---- root key store -------------------------------------------------------------

RootKeyStoreException::RootKeyStoreException() : Exception(), m_zoriErrorCode(0) {}

// Keeps the store's code beside the common exception data. The thrower chooses the number, the
// caller address and the code.
RootKeyStoreException::RootKeyStoreException(const char* message, int errorNumber,
                                             const char* file, int line, const void* caller,
                                             int32_t zoriErrorCode)
    : Exception(message, errorNumber, file, line, caller), m_zoriErrorCode(zoriErrorCode) {}

RootKeyStoreException::~RootKeyStoreException() {}


// The default constructor serves the creator. The other constructor fixes the number to the
// class's error_number and, unlike the plain leaves, takes the caller address from the thrower
// instead of capturing it.
#define CRYPTO_ROOTKEY_LEAF_IMPL(NAME)                                                  \
  NAME::NAME() : RootKeyStoreException() {}                                             \
  NAME::NAME(const char* message, const char* file, int line, const void* caller,       \
             int32_t zoriErrorCode)                                                     \
      : RootKeyStoreException(message, error_number, file, line, caller, zoriErrorCode) {} \
  NAME::~NAME() {}

// These are the three store leaves whose serialised types 202, 203 and 204 get creators further
// down.
CRYPTO_ROOTKEY_LEAF_IMPL(RootKeyStoreRecordNotFoundException)
CRYPTO_ROOTKEY_LEAF_IMPL(RootKeyStoreInvalidFormatException)
CRYPTO_ROOTKEY_LEAF_IMPL(RootKeyStoreInvalidMasterKeyException)

RootKeyStoreRecordExistsException::RootKeyStoreRecordExistsException(const char* message,
                                                                     const char* file, int line,
                                                                     const void* caller)
    : RootKeyStoreException(message, error_number, file, line, caller, -1) {}

// Both this constructor and the record-exists one above set the store code to -1 and the number to
// the class's own error_number. They pass the caller address on as the thrower gave it.
RootKeyStorePropagationException::RootKeyStorePropagationException(const char* message,
                                                                   const char* file, int line,
                                                                   const void* caller)
    : RootKeyStoreException(message, error_number, file, line, caller, -1) {}

// ---- TLS ------------------------------------------------------------------------

__attribute__((noinline)) SSLException::SSLException(const char* message, int errorNumber,
                                                     const char* file, int line,
                                                     int32_t sslError)
    : Exception(message, errorNumber, file, line, __builtin_return_address(0)),
      _sslError(sslError) {}

namespace {

// TLS error codes that name a failure on this side of the connection
// (inclusive ranges).
const struct {
  // Ranges are inclusive at both ends and ascending, and a single code is written as a range with
  // equal ends. The table is searched linearly, so its order does not affect the result.
  uint32_t first, last;
} kClientErrors[] = {
    {0x20000100u, 0x20000101u}, {0x20000200u, 0x20000201u}, {0x20000300u, 0x2000030Cu},
    {0x2000030Eu, 0x20000313u}, {0x20000420u, 0x20000423u}, {0x20000504u, 0x20000504u},
    {0x20000512u, 0x2000051Eu}, {0x20001000u, 0x20001000u}, {0x20001010u, 0x20001010u},
    {0x20001020u, 0x20001022u}, {0x20001030u, 0x20001030u}, {0x20001040u, 0x20001049u},
    {0x20001050u, 0x20001051u}, {0x20001060u, 0x20001060u}, {0x20001070u, 0x20001071u},
    {0x20001080u, 0x20001080u}, {0x20001090u, 0x20001090u}, {0x20001100u, 0x20001101u},
    {0x20001111u, 0x20001116u}};

}  // namespace

// Any code that lies outside every range counts as a server error. That includes 0 and every
// negative code.
bool SSLException::isServerError() const {
  // The cast maps negative codes to values of 0x80000000 and above. For example, -1 becomes
  // 0xFFFFFFFF, which lies in no range.
  uint32_t code = uint32_t(_sslError);
  for (const auto& r : kClientErrors)
    if (code >= r.first && code <= r.last) return false;
  return true;
}

// ---- serialised types -------------------------------------------------------------

#define CRYPTO_CREATOR_IMPL(NAME)                                                        \
  void NAME::store_type(duz::ostream& os) const { storeTypeWords(os, type_no); }         \
  __attribute__((noinline)) duz::auto_ptr<duz::exception, duz::default_deleter>           \
  NAME::creator(duz::istream& is, duz::allocator& a) {                                   \
    return duz::impl::create_exception<NAME>(read_int(is), a, __builtin_return_address(0)); \
  }                                                                                      \
  NAME::type_registrator::type_registrator() {                                           \
    static bool registered = false;                                                      \
    if (!registered) {                                                                   \
      duz::register_exception_type(NAME::type_id, &NAME::creator);                       \
      registered = true;                                                                 \
    }                                                                                    \
  }

// Each expansion gives the class three things. The first is a store_type that writes the class's
// own type_no. The second is a noinline creator that passes the next word of the stream, together
// with the creator's return address, to duz::impl::create_exception. The third is a registrator
// whose function-local flag keeps a second construction from registering the creator again.
CRYPTO_CREATOR_IMPL(Exception)
CRYPTO_CREATOR_IMPL(RootKeyStoreException)
CRYPTO_CREATOR_IMPL(RootKeyStoreRecordNotFoundException)
CRYPTO_CREATOR_IMPL(RootKeyStoreInvalidFormatException)
CRYPTO_CREATOR_IMPL(RootKeyStoreInvalidMasterKeyException)

// Registered at start-up in the order 200, 202, 201, 203, 204.
Exception::type_registrator Exception::registrator_;
// Static objects of one translation unit are initialised in the order of their definitions, so
// these lines fix the registration order inside this file. The order relative to other files is
// not fixed by the language.
RootKeyStoreRecordNotFoundException::type_registrator RootKeyStoreRecordNotFoundException::registrator_;
RootKeyStoreException::type_registrator RootKeyStoreException::registrator_;
RootKeyStoreInvalidFormatException::type_registrator RootKeyStoreInvalidFormatException::registrator_;
RootKeyStoreInvalidMasterKeyException::type_registrator
    RootKeyStoreInvalidMasterKeyException::registrator_;

}  // namespace Crypto
