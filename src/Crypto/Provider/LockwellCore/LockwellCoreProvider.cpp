/*
 * Implements the LockwellCore provider: it registers its factories during static initialisation,
 * forwards library queries to the shared LockwellCoreLib binding, builds certificates from DER,
 * opens one file-based trust store on demand under a read-write lock, and runs AES-256-CBC over
 * caller-held contexts. A cipher context is raw allocator memory used as an LWLContext. The call
 * order is initCipher, then encryptInit or decryptInit, any number of update calls, one final
 * call, and cleanupCipher. The update methods pass whole 16-byte blocks to crypt, which makes one
 * library call and carries the CBC chaining value in the context, while partial blocks wait in the
 * context buffer. Library errors become duz exceptions through libraryFailure, failure or
 * handleLibError.
 */
#include "Crypto/Provider/LockwellCore/LockwellCoreProvider.hpp"

#include <cstring>
#include <new>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "Crypto/X509/LockwellCore/Certificate.hpp"
#include "Crypto/X509/LockwellCore/FileBasedCertificateStore.hpp"
#include "Crypto/X509/TrustStorage.hpp"
#include "Crypto/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/sstream"
#include "duz/stdexcept"

namespace Crypto {
namespace Provider {

namespace {

// The only cipher init accepts; sizeof includes the terminator, so the check in init is an exact
// match and not a prefix match.
const char kCipherName[] = "aes-256-cbc";
const char kBadPadding[] = "decryptFinal: wrong or inconsistent padding decrypted!";

// Turns the opaque void* context from initCipher into an LWLContext; a null context raises an
// AssertError instead of being dereferenced.
LWLContext& context(void* ctx) {
  if (ctx == nullptr) duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__, "ctx is NULL", "ctx != __null", nullptr));
  return *static_cast<LWLContext*>(ctx);
}

// Raises duz::runtime_error with the library's result code as the VAL argument, which fills the
// $VAL$ placeholder in the text.
[[noreturn]] void libraryFailure(const char* text, int rc) {
  duz::runtime_error e(__FILE__, __LINE__, text);
  e << duz::message_argument<int>("VAL", rc);
  duz::tThrow(e);
}

[[noreturn]] void failure(const char* text) { duz::tThrow(duz::runtime_error(__FILE__, __LINE__, text)); }

// Overwrites key material in a way the compiler keeps.
void wipe(void* p, size_t n) {
  // Writing through a volatile pointer forces every byte store to happen, even when the memory is
  // freed right after.
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

}  // namespace

// Takes the process-wide binding at construction; m_pRNG starts null and the lock is given a name.
LockwellCoreProvider::LockwellCoreProvider(duz::allocator& allocator)
    : Provider(allocator),
      m_CryptoLib(LockwellCoreLib::getInstance()),
      m_pRNG(nullptr),
      m_rwlock("Crypto::Provider::LockwellCoreProvider") {}

LockwellCoreProvider::~LockwellCoreProvider() {}

namespace {

// Runs install during static initialisation of this translation unit, so linking the provider is
// enough to register its factories.
const bool s_Installed = (LockwellCoreProvider::install(), true);

}  // namespace

// Factory registered by install; the provider is built with the given allocator.
Provider* LockwellCoreProvider::create(duz::allocator& allocator) {
  return construct<LockwellCoreProvider>(allocator);
}

// Naming s_Installed here keeps the static initialiser from being dropped. Registering again only
// overwrites the same factory entries.
void LockwellCoreProvider::install() {
  (void)s_Installed;
  Provider::setFactory(TypeLockwellCore, &LockwellCoreProvider::create);
  Crypto::X509::CertificateStore::setFactory(TypeLockwellCore,
                                             Crypto::X509::LockwellCore::FileBasedCertificateStore::create);
}

// When the library is not loaded yet, asks the binding again; the result is the library state
// after that attempt.
bool LockwellCoreProvider::initialize() {
  if (!LockwellCoreLib::isInitialized()) m_CryptoLib = LockwellCoreLib::getInstance();
  return LockwellCoreLib::isInitialized();
}

// Null while the library is not initialised, so callers must check for null before using the text.
const char* LockwellCoreProvider::getLibraryName() {
  return LockwellCoreLib::isInitialized() ? m_CryptoLib->getLibraryName() : nullptr;
}
const char* LockwellCoreProvider::getPsedirName() {
  return LockwellCoreLib::isInitialized() ? m_CryptoLib->getPsedirName() : nullptr;
}
// Unlike the neighbouring getters, this one and getLoadErrorFromCryptoLib ask the binding without
// checking whether the library is initialised.
const char* LockwellCoreProvider::getLibraryVersion() { return m_CryptoLib->getVersion(); }
const char* LockwellCoreProvider::getFipsVersion() {
  return LockwellCoreLib::isInitialized() ? m_CryptoLib->getFipsVersion() : nullptr;
}
const char* LockwellCoreProvider::getLoadErrorFromCryptoLib() { return m_CryptoLib->getErrorText(); }

// The handle stays empty for null or empty input and for any parse failure, except out of memory,
// which throws.
Crypto::X509::CertificateHndl LockwellCoreProvider::X509FromDER(const void* der, size_t length) {
  Crypto::X509::CertificateHndl h;
  if (der == nullptr || length == 0) return h;
  LockwellCoreRAW::LWL_Certificate* cert = nullptr;
  // The library takes a 32-bit length, so longer input is turned into LWL_ERR_FORMAT without
  // calling the library and then takes the ordinary parse-failure path.
  int32_t rc = length <= UINT32_MAX
                   ? m_CryptoLib->qorsecu_decode_cert(der, static_cast<uint32_t>(length), &cert)
                   : static_cast<int32_t>(LockwellCoreRAW::LWL_ERR_FORMAT);
  // Out of memory is the one library result that becomes an exception; every other failure only
  // traces and returns an empty handle.
  if (rc == LockwellCoreRAW::LWL_ERR_NOMEMORY)
    duz::tThrow(duz::bad_alloc(__FILE__, __LINE__, "qorsecu_decode_cert", false));
  if (rc != LockwellCoreRAW::LWL_OK) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Error during Certificate parsing! (rc=" << rc << ")");
    printLibError("qorsecu_decode_cert", __FILE__, __LINE__);
    return h;
  }
  // The call can report success and still leave cert null; that case also returns an empty handle.
  if (cert == nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Error during Certificate parsing!");
    return h;
  }
  // The handle owns cert from here on; the exception is traced and passed on unchanged.
  try {
    // Frees cert itself when the object cannot be made.
    h = Crypto::X509::LockwellCore::Certificate::create(m_Allocator, cert, *m_CryptoLib);
  } catch (const duz::exception& e) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "bad_alloc during creation of certificate: " << e);
    throw;
  }
  return h;
}

// First pass under the shared lock: once the store exists, readers return it without taking the
// exclusive lock.
Crypto::X509::CertificateStoreHndl LockwellCoreProvider::getFileBasedTrustStore() {
  {
    Synchronization::SharedHandle shared(&m_rwlock);
    if (m_filebasedTrustStore.is_valid()) return m_filebasedTrustStore;
  }
  // The exclusive lock covers creation and open, so only one thread builds the store.
  Synchronization::LockHandle<Synchronization::ExclusiveLock, false> exclusive(&m_rwlock);
  // Another thread may have made it between the two holds.
  if (m_filebasedTrustStore.is_valid()) return m_filebasedTrustStore;
  // The store name comes from the current configuration at the first call; later configuration
  // changes are only seen after resetFileBasedTrustStore.
  Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
  m_filebasedTrustStore = Crypto::X509::CertificateStore::createInstance(
      TypeLockwellCore, configuration->getExternalKeyStoreName(), m_Allocator);
  // The handle is assigned before open, so if open throws, the store stays cached for later
  // callers.
  if (m_filebasedTrustStore.is_valid()) m_filebasedTrustStore->open();
  return m_filebasedTrustStore;
}

// Drops the cached store under the exclusive lock; the next getFileBasedTrustStore builds and
// opens a new one.
void LockwellCoreProvider::resetFileBasedTrustStore() {
  Synchronization::LockHandle<Synchronization::ExclusiveLock, false> exclusive(&m_rwlock);
  m_filebasedTrustStore.reset();
}

Crypto::X509::TrustStorage* LockwellCoreProvider::getTrustStorage() {
  return Crypto::X509::TrustStorage::getInstance();
}

void LockwellCoreProvider::createBitString(LockwellCoreRAW::RIDAVIDEZLIB_BitString& s, unsigned char* data,
                                           uint32_t n) {
  // The library counts key bits: for the 32-byte AES key, nbits is 256.
  s.nbits = n * 8;
  s.bits = data;
}

void LockwellCoreProvider::createOctetString(LockwellCoreRAW::RIDAVIDEZLIB_OctetString& s, unsigned char* data,
                                             uint32_t n) {
  s.noctets = n;
  s.octets = data;
}

// The context is raw allocator memory, zeroed so bufferused, padding and the pointers start at
// zero before init.
void LockwellCoreProvider::initCipher(void*& ctx) {
  LWLContext* c = static_cast<LWLContext*>(m_Allocator.allocate(sizeof(LWLContext)));
  std::memset(c, 0, sizeof *c);
  ctx = c;
}

// A null context is ignored, and ctx is reset to null, so a second cleanup call has no effect.
void LockwellCoreProvider::cleanupCipher(void*& ctx) {
  if (ctx == nullptr) return;
  // The library keeps the key in the area: it goes with the context.
  wipe(ctx, sizeof(LWLContext));
  m_Allocator.deallocate(ctx);
  ctx = nullptr;
}

// Shared body of encryptInit and decryptInit. It resets the stream state (iv, padding, buffer
// fill), so a context can be set up again before cleanup.
void LockwellCoreProvider::init(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                bool padding, bool decrypt) {
  LWLContext& c = context(ctx);
  // Any other cipher name, or null, raises an AssertError that names both the given and the
  // supported cipher.
  if (cipher == nullptr || std::memcmp(cipher, kCipherName, sizeof kCipherName) != 0) {
    Diagnose::AssertError e(__FILE__, __LINE__,
                            "Cipher not supported (was: $was$, , supported cipher: $sup$)",
                            "cipher != NULL && strcmp(cipher, CIPHER_NAME_AES256()) == 0", nullptr);
    e << duz::msgarg_text("was", cipher != nullptr ? cipher : "NULL", false)
      << duz::msgarg_text("sup", kCipherName, false);
    duz::tThrow(e);
  }
  // Copies exactly 16 bytes of iv and, below, 32 bytes of key; the caller must supply that many.
  std::memcpy(c.iv, iv, sizeof c.iv);
  c.padding = padding;
  c.bufferused = 0;
  // The library takes a non-const key pointer, so a stack copy is passed; the copy is wiped right
  // after the call, whatever its result.
  unsigned char keyCopy[32];
  std::memcpy(keyCopy, key, sizeof keyCopy);
  LockwellCoreRAW::RIDAVIDEZLIB_BitString k;
  createBitString(k, keyCopy, sizeof keyCopy);
  // In/out size for the library, which builds its cipher state inside allocated_area; secCipher
  // points into that area, so the area must stay where it is.
  uint32_t areaSize = sizeof c.allocated_area;
  int32_t rc = m_CryptoLib->aes_crypt_init2(c.allocated_area, &areaSize, &k, LockwellCoreRAW::LWL_ALG_AES256,
                                            LockwellCoreRAW::LWL_WITH_RAW_PADDING, LockwellCoreRAW::LWL_MODE_CBC,
                                            decrypt ? 1 : 0, &c.secCipher);
  wipe(keyCopy, sizeof keyCopy);
  if (rc != 0) libraryFailure("Error during aes_crypt_init2! ($VAL$)", rc);
}

void LockwellCoreProvider::encryptInit(void*& ctx, const char* cipher, const unsigned char* key,
                                       const unsigned char* iv, bool padding) {
  init(ctx, cipher, key, iv, padding, false);
}

void LockwellCoreProvider::decryptInit(void*& ctx, const char* cipher, const unsigned char* key,
                                       const unsigned char* iv, bool padding) {
  init(ctx, cipher, key, iv, padding, true);
}

// Returns 0 at once for no input, so an empty final block makes no library call and leaves the iv
// unchanged.
int LockwellCoreProvider::crypt(LWLContext& c, const unsigned char* in, uint32_t n, unsigned char* out, int capacity,
                                bool decrypt) {
  if (n == 0) return 0;
  LockwellCoreRAW::RIDAVIDEZLIB_OctetString iv, input, output;
  createOctetString(iv, c.iv, sizeof c.iv);
  createOctetString(input, const_cast<unsigned char*>(in), n);
  // A negative capacity becomes 0, so the library sees no room rather than a huge unsigned size.
  createOctetString(output, out, capacity > 0 ? static_cast<uint32_t>(capacity) : 0);
  // The same iv record is used for encryption and decryption; the library leaves it unchanged, so
  // chaining is done by hand afterwards.
  int32_t rc = (decrypt ? m_CryptoLib->aes_decrypt : m_CryptoLib->aes_encrypt)(c.secCipher, &iv, &input, &output);
  if (rc != 0) libraryFailure(decrypt ? "Error during aes_decrypt! ($VAL$)" : "Error during aes_encrypt! ($VAL$)", rc);
  // The chaining value of the next call: the last ciphertext block.
  std::memcpy(c.iv, (decrypt ? in : out) + n - 16, 16);
  // output.noctets entered as the capacity and comes back as the byte count the library wrote.
  return static_cast<int>(output.noctets);
}

// Example: bufferused 5 and inLen 30 give 35 bytes. 11 bytes complete the held block (16 out), 16
// whole bytes follow (32 out in total), and 3 bytes are kept.
void LockwellCoreProvider::encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
  LWLContext& c = context(ctx);
  const unsigned char* p = static_cast<const unsigned char*>(in);
  unsigned char* o = static_cast<unsigned char*>(out);
  const int capacity = outLen;
  size_t rest = inLen > 0 ? static_cast<size_t>(inLen) : 0;
  // Under one block in total: everything is buffered and nothing is written, but outLen is still
  // set to 0.
  if (rest + c.bufferused < 16) {
    if (rest > 0) std::memcpy(c.buffer + c.bufferused, p, rest);
    c.bufferused = static_cast<uint16_t>(c.bufferused + rest);
    outLen = 0;
    return;
  }
  int written = 0;
  // A partly filled block is completed from the input first, because CBC must handle the bytes in
  // their original order.
  if (c.bufferused > 0) {
    size_t fill = 16 - c.bufferused;
    std::memcpy(c.buffer + c.bufferused, p, fill);
    p += fill;
    rest -= fill;
    written = crypt(c, c.buffer, 16, o, capacity, false);
    c.bufferused = 0;
  }
  // Largest multiple of 16 in what is left; for rest 19, whole is 16 and 3 bytes stay in the
  // buffer.
  size_t whole = rest - rest % 16;
  written += crypt(c, p, static_cast<uint32_t>(whole), o + written, capacity - written, false);
  std::memcpy(c.buffer, p + whole, rest % 16);
  c.bufferused = static_cast<uint16_t>(rest % 16);
  outLen = written;
}

// Unlike encryption, a full block is also held back here, because only decryptFinal can check and
// strip the padding of the last block.
void LockwellCoreProvider::decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
  LWLContext& c = context(ctx);
  const unsigned char* p = static_cast<const unsigned char*>(in);
  unsigned char* o = static_cast<unsigned char*>(out);
  const int capacity = outLen;
  size_t rest = inLen > 0 ? static_cast<size_t>(inLen) : 0;
  // Uses <= rather than <: exactly 16 bytes in total stay buffered as the possible last block.
  if (rest + c.bufferused <= 16) {
    if (rest > 0) std::memcpy(c.buffer + c.bufferused, p, rest);
    c.bufferused = static_cast<uint16_t>(c.bufferused + rest);
    outLen = 0;
    return;
  }
  int written = 0;
  if (c.bufferused > 0) {
    size_t fill = 16 - c.bufferused;
    std::memcpy(c.buffer + c.bufferused, p, fill);
    p += fill;
    rest -= fill;
    written = crypt(c, c.buffer, 16, o, capacity, true);
    c.bufferused = 0;
  }
  // After the held block is completed, 16 or fewer remaining bytes become the new held block in
  // place of more output.
  if (rest <= 16) {
    std::memcpy(c.buffer, p, rest);
    c.bufferused = static_cast<uint16_t>(rest);
    outLen = written;
    return;
  }
  // The last block (or the incomplete tail) waits for decryptFinal.
  size_t held = rest % 16 != 0 ? rest % 16 : 16;
  // Example: rest 48 holds back 16 and decrypts 32; rest 40 holds back 8 and decrypts 32.
  size_t whole = rest - held;
  written += crypt(c, p, static_cast<uint32_t>(whole), o + written, capacity - written, true);
  std::memcpy(c.buffer, p + whole, held);
  c.bufferused = static_cast<uint16_t>(held);
  outLen = written;
}

void LockwellCoreProvider::encryptFinal(void*& ctx, void* out, int& outLen) {
  LWLContext& c = context(ctx);
  // Pad length 1 to 16: 5 buffered bytes give 11, and an empty buffer gives a whole block of 16.
  const unsigned pad = 16 - c.bufferused % 16;
  if (!c.padding && pad != 16) failure("Should be padded!");
  if (outLen < c.bufferused) failure("Output buffer to small!");
  size_t n = c.bufferused;
  if (c.padding) {
    // PKCS#7: each pad byte holds the pad length, so 11 bytes of value 11 make n 16.
    std::memset(c.buffer + c.bufferused, static_cast<int>(pad), pad);
    n += pad;
  }
  outLen = crypt(c, c.buffer, static_cast<uint32_t>(n), static_cast<unsigned char*>(out), outLen, false);
}

// Decrypts the held block, then checks and removes the padding when padding was requested at init.
void LockwellCoreProvider::decryptFinal(void*& ctx, void* out, int& outLen) {
  LWLContext& c = context(ctx);
  // Decryption needs whole blocks; a leftover partial block is an error whether or not padding is
  // on.
  if (c.bufferused % 16 != 0) failure("Should be aligned!");
  if (outLen < c.bufferused) failure("Output buffer to small!");
  unsigned char* o = static_cast<unsigned char*>(out);
  int written = crypt(c, c.buffer, c.bufferused, o, outLen, true);
  if (!c.padding) {
    outLen = written;
    return;
  }
  // The last plaintext byte gives the pad length. It must be 1 to 16, no more than the bytes
  // written, and repeated in each of the last pad bytes.
  int pad = written > 0 ? o[written - 1] : 0;
  bool good = pad >= 1 && pad <= 16 && pad <= written;
  // Example: 16 bytes written ending in four bytes of value 4 pass, and outLen becomes 12.
  for (int i = 1; good && i <= pad; ++i) good = o[written - i] == pad;
  if (!good) {
    if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Error)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << kBadPadding;
    }
    // The same text is traced at error level when active and then raised.
    failure(kBadPadding);
  }
  outLen = written - pad;
}

// The update call gets the full capacity and the final call only what is left after it; the two
// counts are added for the caller.
void LockwellCoreProvider::encryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) {
  int capacity = outLen;
  encryptUpdate(ctx, in, inLen, out, outLen);
  int first = outLen, remaining = capacity - first;
  encryptFinal(ctx, static_cast<unsigned char*>(out) + first, remaining);
  outLen = first + remaining;
}

// Same split as encryptAll; the block held back by decryptUpdate is handled and unpadded by
// decryptFinal.
void LockwellCoreProvider::decryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) {
  int capacity = outLen;
  decryptUpdate(ctx, in, inLen, out, outLen);
  int first = outLen, remaining = capacity - first;
  decryptFinal(ctx, static_cast<unsigned char*>(out) + first, remaining);
  outLen = first + remaining;
}

void LockwellCoreProvider::getRandomBytes(unsigned char* out, size_t length) {
  // The library hands out at most a 32-bit count per call.
  const size_t kChunk = size_t(1) << 20;
  while (length > 0) {
    // Asks for at most 1 MiB per call; for example, 2.5 MiB takes three calls of 1 MiB, 1 MiB and
    // 0.5 MiB.
    const uint32_t n = static_cast<uint32_t>(length < kChunk ? length : kChunk);
    char* p = m_CryptoLib->sec_random(LockwellCoreRAW::LWL_RND_STR, n, LockwellCoreRAW::LWL_RND_DEFAULT);
    if (p == nullptr) handleLibError(-1, "sec_random", __FILE__, __LINE__);
    if (p == nullptr) return;
    std::memcpy(out, p, n);
    // The library's copy of the random bytes is overwritten before it is returned to the library.
    wipe(p, n);
    m_CryptoLib->aux_free_String(&p);
    out += n;
    length -= n;
  }
}

// Builds "function: (code) text" from the calling thread's last library error code and its text.
void LockwellCoreProvider::libErrorMessage(const char* function, duz::string& message) {
  int32_t code = m_CryptoLib->th_last_error();
  duz::string text(m_Allocator);
  m_CryptoLib->getLastErrorText(text);
  duz::ostringstream number(m_Allocator);
  number << code;
  message.assign(function);
  message += ": (";
  message += number.c_str();
  message += ") ";
  message += text;
}

// Acts only for rc -1; any other value returns without effect.
void LockwellCoreProvider::handleLibError(int rc, const char* function, const char* file, int line) {
  if (rc != -1) return;
  int32_t code = m_CryptoLib->th_last_error();
  duz::string message(m_Allocator);
  libErrorMessage(function, message);
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Error)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Error, file, line);
    t << message.c_str();
  }
  // The code is read before the message is built; code 13 raises duz::bad_alloc with the message,
  // and every other code raises duz::runtime_error.
  if (code == LockwellCoreRAW::LWL_ERR_LAST_NOMEMORY) duz::tThrow(duz::bad_alloc(file, line, message.c_str(), false));
  duz::tThrow(duz::runtime_error(file, line, message.c_str()));
}

// Same message as handleLibError, but only traced at warning level, never raised.
void LockwellCoreProvider::printLibError(const char* function, const char* file, int line) {
  duz::string message(m_Allocator);
  libErrorMessage(function, message);
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Warning)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Warning, file, line);
    t << message.c_str();
  }
}

}  // namespace Provider
}  // namespace Crypto
