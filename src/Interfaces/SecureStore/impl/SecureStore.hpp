// The secure user store reader: the logon data an application stored under a
// store key of its own choosing, read from the encrypted per-user store of
// the secure storage (rezozeve_copy.h) in the user profile directory.
//
// Records. A store key KEY names four records of the store, read in this
// order:
//
//   record name                    output        missing record
//   "KRO/" KEY "/DB_CON_ENV"       environment   result false
//   "KRO/" KEY "/DB_DATABASE_NAME" database      output untouched, reading goes on
//   "KRO/" KEY "/DB_USER"          username      result false
//   "KRO/" KEY "/DB_PASSWORD"      password      result false (getLoginInformation only)
//
// KEY is the caller's key with its letters in upper case; only ASCII letters
// and digits are accepted (the empty key as well). A value read replaces
// the output's content and is handed back in encoding Ascii (one byte per
// character); a value with a character beyond U+00FF stays in UTF8, so that
// nothing read is lost. A false result stops at the first missing record:
// outputs read before it keep their new values, later ones are untouched.
//
// Errors are raised as duz::exception with the secure store's errors:
// 91003 invalid key (before the profile directory or the store is touched),
// 91004 no call block, 91005 "Secure store call failed: " and the storage's
// own text, 91007 another user's store, 91008 the random generator failed,
// and the profile directory's 91001 and 91002 (a virtual host that is not
// one directory level, such as "../x", is refused there before any directory
// is made). Values never reach an error text.
//
// Cancellation. A thread cancelled (pthread_cancel) during a call acts on
// the cancel after it, with no file left open and every copy of a value
// and of the key wiped; only the storage's pause between two reads of a
// damaged file lets it act there.
//
// Threads. The storage's configuration is process-wide and each read sets
// it: callers serialise every call with the client runtime's secure-store
// lock (Runtime::lockSecureStore). The functions take no lock themselves.
#ifndef INTERFACES_SECURESTORE_IMPL_SECURESTORE_HPP
#define INTERFACES_SECURESTORE_IMPL_SECURESTORE_HPP

#include "Interfaces/VELDRA/impl/EncodedString.hpp"

namespace SecureStore {

// Reads the connection environment, database name, user and password of
// key from the store of the effective user in the profile directory of
// virtualhost (null or empty: KRO_USE_IDENT or the node name). True when
// environment, user and password were found.
bool getLoginInformation(const char* key, const char* virtualhost, VELDRA::EncodedString& environment,
                         VELDRA::EncodedString& username, VELDRA::EncodedString& password,
                         VELDRA::EncodedString& database);

// As getLoginInformation without the password. A systemuser other than
// null or "" names another user's store, which this platform refuses
// (91007). True when environment and user were found.
bool getKeyInformation(const char* key, const char* virtualhost, const char* systemuser,
                       VELDRA::EncodedString& environment, VELDRA::EncodedString& username,
                       VELDRA::EncodedString& database);

// Re-encrypts the store the storage was last configured for (by a read
// before, or the storage's defaults) under a new random 24-byte key, which
// is wiped before the call returns. Returns the number of encrypted records
// the conversion could read, 0 when the storage finds no store.
int changeKey();

namespace testing {
// Test seam: the source of changeKey's new key (0 for success); null
// restores the kernel library's generator.
typedef int (*RandomSource)(unsigned char* buffer, unsigned length);
void setRandomSource(RandomSource source);
}  // namespace testing

}  // namespace SecureStore

#endif
