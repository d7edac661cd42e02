/*
 * Implements the OpenSSL provider over an OpenSSL binding. Each operation gets the binding through
 * api(), which raises the binding's initialisation error when the library is not loaded, and then
 * calls the functions of the binding's table. Cipher work runs on a library cipher context that
 * initCipher allocates and cleanupCipher frees; between them init chooses encryption or decryption
 * and sets padding, then update and final calls follow, and encryptAll and decryptAll chain those
 * two. Checked library results go through handleLibError, which empties the library's error queue
 * into the text of a runtime_error.
 */
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"

#include <climits>
#include <cstring>
#include <new>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Primitive/EntropyPool.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "duz/bad_alloc"
#include "duz/stdexcept"

namespace Crypto {
namespace Provider {

namespace {

// Used only in the error text that names the supported cipher; the check itself compares against
// CIPHER_NAME_AES256().
const char kCipherName[] = "aes-256-cbc";
// The AES block length, which is also the IV length of AES-256-CBC; getIvLength returns it for any
// name.
const int kBlockLength = 16;
// Seed rounds of 64 bytes before the generator is given up as unusable.
const int kSeedLength = 64;
// With 64 rounds of 64 bytes, initialize feeds at most 4096 bytes from the pool before it returns
// false.
const int kMaxSeedRounds = 64;

// Null until setTrustStoreSource installs a source; the exchange there and the acquire load in
// getFileBasedTrustStore let a source installed on one thread be seen on another.
OpenSSLProvider::TrustStoreSource s_TrustStoreSource = nullptr;

// The level is checked before a stream is built, so an inactive trace costs nothing; line is the
// caller's, so the trace names the call site.
void trace(Diagnose::TraceLevel level, const char* text, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text;
}

// A null ctx (initCipher not called, or cleanupCipher already run) raises an AssertError instead
// of reaching the library.
ossl::EVP_CIPHER_CTX* context(void* ctx) {
  if (ctx == nullptr) duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__, "ctx is NULL", "ctx != __null", nullptr));
  return static_cast<ossl::EVP_CIPHER_CTX*>(ctx);
}

// Overwrites seed material in a way the compiler keeps.
void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

}  // namespace

OpenSSLProvider::OpenSSLProvider(duz::allocator& allocator)
    : Provider(allocator), m_CryptoLib(&OpenSSL::getInstance()) {}

OpenSSLProvider::OpenSSLProvider(duz::allocator& allocator, OpenSSL& api) : Provider(allocator), m_CryptoLib(&api) {}

// Nothing is called on an unloaded binding, and the RAND_cleanup member is tested because the
// loaded library may have no such function.
OpenSSLProvider::~OpenSSLProvider() {
  if (m_CryptoLib->isInitialized() && m_CryptoLib->RAND_cleanup != nullptr) m_CryptoLib->RAND_cleanup();
}

Provider* OpenSSLProvider::create(duz::allocator& allocator) {
  return construct<OpenSSLProvider>(allocator);
}

void OpenSSLProvider::install() { Provider::setFactory(TypeOpenSSL, &OpenSSLProvider::create); }

OpenSSLProvider::TrustStoreSource OpenSSLProvider::setTrustStoreSource(TrustStoreSource source) {
  // Returns the previous source so that a caller can put it back.
  return __atomic_exchange_n(&s_TrustStoreSource, source, __ATOMIC_ACQ_REL);
}

OpenSSL& OpenSSLProvider::api() {
  if (!m_CryptoLib->isInitialized()) m_CryptoLib->throwInitError();
  return *m_CryptoLib;
}

bool OpenSSLProvider::initialize() {
  // A binding that is not loaded tries the library list once more.
  if (!m_CryptoLib->isInitialized()) m_CryptoLib->tryLoad();
  if (!m_CryptoLib->isInitialized()) return false;
  OpenSSL& ssl = *m_CryptoLib;
  // Example: when RAND_status already reports 1, the call returns true without touching the
  // entropy pool.
  if (ssl.RAND_status() == 1) return true;
  Crypto::Primitive::EntropyPool& pool = Crypto::Primitive::EntropyPool::getInstance();
  if (!pool.initialize()) return false;
  unsigned char seed[kSeedLength];
  bool seeded = false;
  for (int round = 0; round < kMaxSeedRounds && !seeded; ++round) {
    // A failed pool read ends the loop, so seeded stays false and the call returns false.
    if (!pool.read(seed, sizeof seed)) break;
    ssl.RAND_seed(seed, sizeof seed);
    seeded = ssl.RAND_status() == 1;
  }
  // Runs whatever the outcome, so the seed does not stay on the stack.
  wipe(seed, sizeof seed);
  return seeded;
}

const char* OpenSSLProvider::getLibraryVersion() { return m_CryptoLib->getVersion(); }

Crypto::X509::CertificateHndl OpenSSLProvider::X509FromDER(const void* data, size_t length) {
  OpenSSL& ssl = api();
  Crypto::X509::CertificateHndl result;
  // Every path below frees this memory BIO before it returns or rethrows.
  ossl::BIO* bio = ssl.BIO_new(ssl.BIO_s_mem());
  if (bio == nullptr) {
    ssl.ERR_clear_error();
    trace(Diagnose::Trace_Warning, "Out of memory during certificate parsing!", __LINE__);
    return result;
  }
  // The decoder sees only the caller's bytes.
  if (data == nullptr || length > static_cast<size_t>(INT_MAX) ||
      ssl.BIO_write(bio, data, static_cast<int>(length)) != static_cast<int>(length)) {
    // Null data, a length above INT_MAX (BIO_write takes an int) or a short write end here with an
    // empty handle and no trace; clearing the queue keeps this failure out of a later error
    // description.
    ssl.ERR_clear_error();
  } else {
    ossl::X509* x509 = ssl.d2i_X509_bio(bio, nullptr);
    if (x509 == nullptr) {
      ssl.ERR_clear_error();
      trace(Diagnose::Trace_Warning, "Error during certificate parsing!", __LINE__);
    } else {
      try {
        result = Crypto::X509::OpenSSL::Certificate::create(x509, ssl, m_Allocator);
      } catch (const duz::bad_alloc&) {
        // Lack of memory is traced and gives an empty handle, as the header promises for this
        // method.
        trace(Diagnose::Trace_Warning, "Out of memory during certificate parsing!", __LINE__);
      } catch (...) {
        // Any other exception frees the BIO first and then leaves the method.
        ssl.BIO_free(bio);
        throw;
      }
    }
  }
  ssl.BIO_free(bio);
  return result;
}

Crypto::X509::CertificateStoreHndl OpenSSLProvider::getFileBasedTrustStore() {
  TrustStoreSource source = __atomic_load_n(&s_TrustStoreSource, __ATOMIC_ACQUIRE);
  return source != nullptr ? source() : Crypto::X509::CertificateStoreHndl();
}

Crypto::X509::TrustStorage* OpenSSLProvider::getTrustStorage() {
  Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

void OpenSSLProvider::initCipher(void*& ctx) {
  // api() runs before the assignment, so on an unloaded library ctx keeps its old value; a null
  // context from the library raises bad_alloc.
  ctx = api().EVP_CIPHER_CTX_new();
  if (ctx == nullptr) duz::tThrow(duz::bad_alloc(__FILE__, __LINE__, "EVP_CIPHER_CTX_new", false));
}

void OpenSSLProvider::cleanupCipher(void*& ctx) {
  // A null ctx returns before api(), so cleanup also works when the library never loaded, and the
  // reset makes a second call do nothing.
  if (ctx == nullptr) return;
  api().EVP_CIPHER_CTX_free(static_cast<ossl::EVP_CIPHER_CTX*>(ctx));
  ctx = nullptr;
}

int OpenSSLProvider::getIvLength(const char*) { return kBlockLength; }

void OpenSSLProvider::init(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                           bool padding, bool decrypt) {
  // The name is checked before the context, so a wrong name raises even when ctx is null.
  if (cipher == nullptr || std::strcmp(cipher, CIPHER_NAME_AES256()) != 0) {
    Diagnose::AssertError e(__FILE__, __LINE__, "Cipher not supported (was: $was$, , supported cipher: $sup$)",
                            "cipher != NULL && strcmp(cipher, CIPHER_NAME_AES256()) == 0", nullptr);
    e << duz::msgarg_text("was", cipher != nullptr ? cipher : "NULL", false)
      << duz::msgarg_text("sup", kCipherName, false);
    duz::tThrow(e);
  }
  ossl::EVP_CIPHER_CTX* c = context(ctx);
  OpenSSL& ssl = api();
  if (decrypt)
    handleLibError(ssl.EVP_DecryptInit_ex(c, ssl.EVP_aes_256_cbc(), nullptr, key, iv), "EVP_DecryptInit_ex",
                   __FILE__, __LINE__);
  else
    handleLibError(ssl.EVP_EncryptInit_ex(c, ssl.EVP_aes_256_cbc(), nullptr, key, iv), "EVP_EncryptInit_ex",
                   __FILE__, __LINE__);
  // The result is not checked. Without padding, the final call fails and raises unless the total
  // input is a multiple of 16 bytes.
  ssl.EVP_CIPHER_CTX_set_padding(c, padding ? 1 : 0);
}

void OpenSSLProvider::encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
  init(ctx, cipher, key, iv, padding, false);
}

void OpenSSLProvider::decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
  init(ctx, cipher, key, iv, padding, true);
}

void OpenSSLProvider::encryptUpdate(void* ctx, const void* in, int inLength, void* out, int& outLength) {
  ossl::EVP_CIPHER_CTX* c = context(ctx);
  // Zeroed first, so a failing call leaves 0 in outLength when it raises.
  outLength = 0;
  handleLibError(api().EVP_EncryptUpdate(c, static_cast<unsigned char*>(out), &outLength,
                                         static_cast<const unsigned char*>(in), inLength),
                 "EVP_EncryptUpdate", __FILE__, __LINE__);
}

void OpenSSLProvider::decryptUpdate(void* ctx, const void* in, int inLength, void* out, int& outLength) {
  ossl::EVP_CIPHER_CTX* c = context(ctx);
  outLength = 0;
  handleLibError(api().EVP_DecryptUpdate(c, static_cast<unsigned char*>(out), &outLength,
                                         static_cast<const unsigned char*>(in), inLength),
                 "EVP_DecryptUpdate", __FILE__, __LINE__);
}

void OpenSSLProvider::encryptFinal(void*& ctx, void* out, int& outLength) {
  ossl::EVP_CIPHER_CTX* c = context(ctx);
  outLength = 0;
  handleLibError(api().EVP_EncryptFinal_ex(c, static_cast<unsigned char*>(out), &outLength),
                 "EVP_EncryptFinal_ex", __FILE__, __LINE__);
}

void OpenSSLProvider::decryptFinal(void*& ctx, void* out, int& outLength) {
  ossl::EVP_CIPHER_CTX* c = context(ctx);
  outLength = 0;
  handleLibError(api().EVP_DecryptFinal_ex(c, static_cast<unsigned char*>(out), &outLength),
                 "EVP_DecryptFinal_ex", __FILE__, __LINE__);
}

// Example with padding: for 20 input bytes, update writes 16 and buffers 4, then final writes one
// padded block of 16 at out + 16, so outLength is 32.
void OpenSSLProvider::encryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) {
  int first = 0, last = 0;
  encryptUpdate(ctx, in, inLength, out, first);
  encryptFinal(ctx, static_cast<unsigned char*>(out) + first, last);
  outLength = first + last;
}

// Example: for the 32 bytes above, update writes 16 and holds back the last block, final writes
// the 4 bytes left once it strips the padding, so outLength is 20.
void OpenSSLProvider::decryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) {
  int first = 0, last = 0;
  decryptUpdate(ctx, in, inLength, out, first);
  decryptFinal(ctx, static_cast<unsigned char*>(out) + first, last);
  outLength = first + last;
}

void OpenSSLProvider::getRandomBytes(unsigned char* buffer, size_t length) {
  OpenSSL& ssl = api();
  // The library counts in int: longer requests go in pieces.
  while (length > 0) {
    // Example: a length of INT_MAX + 10 is filled as one piece of INT_MAX bytes, then one of 10.
    int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    handleLibError(ssl.RAND_bytes(buffer, piece), "RAND_bytes", __FILE__, __LINE__);
    buffer += piece;
    length -= static_cast<size_t>(piece);
  }
}

// Any value but 1 empties the error queue into the text, traces "<method>: <description>" at error
// level for the caller's file and line, and raises that text as a runtime_error.
void OpenSSLProvider::handleLibError(int ret, const char* method, const char* file, int line) {
  if (ret == 1) return;
  duz::string description(m_Allocator);
  m_CryptoLib->getErrorDescription(description);
  duz::string text(method, m_Allocator);
  text.append(": ");
  text.append(description);
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Error)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Error, file, line);
    t << text.c_str();
  }
  duz::tThrow(duz::runtime_error(file, line, text.c_str()));
}

}  // namespace Provider
}  // namespace Crypto
