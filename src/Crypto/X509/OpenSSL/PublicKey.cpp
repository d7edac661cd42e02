/*
 * Wraps an EVP_PKEY that the key owns and calls the library only through the binding m_API.
 * Verification runs as verifyInit, any number of verifyUpdate calls, verifyFinal and then
 * verifyFree, all on one opaque context that holds an EVP_MD_CTX. Each failure is traced and
 * becomes a null context or false instead of being raised, and library errors are cleared from the
 * queue.
 */
#include "Crypto/X509/OpenSSL/PublicKey.hpp"

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/stdexcept"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;

namespace {

const int kKeyRSA = 6;
const int kKeyDSA = 116;

void trace(Diagnose::TraceLevel level, const char* text, int line) {
  // The level is checked before a stream is built, so inactive tracing costs only that test; line
  // is the caller's __LINE__.
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text;
}

}  // namespace

PublicKey::PublicKey(ossl::EVP_PKEY* key, Crypto::Provider::OpenSSL& api, duz::allocator& allocator)
    : Crypto::X509::PublicKey(allocator), m_API(api), m_Handle(key) {}

PublicKey::~PublicKey() {
  if (m_Handle != nullptr) m_API.EVP_PKEY_free(m_Handle);
  m_Handle = nullptr;
}

Key::CryptoType PublicKey::getCryptoType() {
  int id = 0;
  if (m_Handle != nullptr) {
    // Libraries before 1.1.0 have no accessor: the kind is the key's first
    // field there.
    id = m_API.EVP_PKEY_base_id != nullptr ? m_API.EVP_PKEY_base_id(m_Handle)
                                           : *reinterpret_cast<const int*>(m_Handle);
    // Maps the id to its base kind; without a key, id stays 0 and the method raises below.
    id = m_API.EVP_PKEY_type(id);
  }
  if (id == kKeyRSA) return RSA;
  if (id == kKeyDSA) return DSA;
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Crypto Type Not Known!"));
}

size_t PublicKey::getSize() {
  if (m_Handle == nullptr) return 0;
  int bits = m_API.EVP_PKEY_bits(m_Handle);
  return bits > 0 ? static_cast<size_t>(bits) : 0;
}

void PublicKey::verifyInit(VerifyCtx& ctx, Crypto::Provider::HashType hash) {
  // Cleared first so every early return leaves a null context, which verifyUpdate and verifyFinal
  // both refuse.
  ctx = nullptr;
  const ossl::EVP_MD* digest = nullptr;
  switch (hash) {
    case Crypto::Provider::MD5: digest = m_API.EVP_md5(); break;
    case Crypto::Provider::SHA1: digest = m_API.EVP_sha1(); break;
    case Crypto::Provider::SHA256: digest = m_API.EVP_sha256(); break;
    case Crypto::Provider::DSS1: digest = m_API.EVP_dss1(); break;
    default:
      trace(Diagnose::Trace_Error, "Unknown Hash Type!", __LINE__);
      return;
  }
  ossl::EVP_MD_CTX* context = m_API.EVP_MD_CTX_create();
  if (context == nullptr) {
    trace(Diagnose::Trace_Error, "Error during CTX creation!", __LINE__);
    return;
  }
  if (m_API.EVP_DigestInit_ex(context, digest, nullptr) != 1) {
    // The context is destroyed here because it is handed to the caller only after initialisation
    // succeeds.
    m_API.EVP_MD_CTX_destroy(context);
    m_API.ERR_clear_error();
    trace(Diagnose::Trace_Error, "Error during CTX initialization!", __LINE__);
    return;
  }
  ctx = context;
}

void PublicKey::verifyUpdate(VerifyCtx ctx, const void* data, size_t length) {
  // A null context from a failed verifyInit makes this a traced no-op, so that failure shows up as
  // false from verifyFinal.
  if (ctx == nullptr || data == nullptr || length == 0) {
    trace(Diagnose::Trace_Warning, "Wrong Parameters!", __LINE__);
    return;
  }
  if (m_API.EVP_DigestUpdate(static_cast<ossl::EVP_MD_CTX*>(ctx), data, length) != 1) {
    m_API.ERR_clear_error();
    trace(Diagnose::Trace_Error, "Error during Update!", __LINE__);
  }
}

bool PublicKey::verifyFinal(VerifyCtx ctx, unsigned char* signature, unsigned int length) {
  if (ctx == nullptr || signature == nullptr || length == 0 || m_Handle == nullptr) {
    trace(Diagnose::Trace_Warning, "Wrong Parameters!", __LINE__);
    return false;
  }
  int result = m_API.EVP_VerifyFinal(static_cast<ossl::EVP_MD_CTX*>(ctx), signature, length, m_Handle);
  // A result of 1 means the signature matches, 0 is a mismatch and is not traced, and a negative
  // value is a library error. The context stays allocated in every case until verifyFree.
  if (result == 1) return true;
  m_API.ERR_clear_error();
  if (result < 0) trace(Diagnose::Trace_Error, "Error during validation of signature!", __LINE__);
  return false;
}

void PublicKey::verifyFree(VerifyCtx& ctx) {
  if (ctx == nullptr) return;
  m_API.EVP_MD_CTX_destroy(static_cast<ossl::EVP_MD_CTX*>(ctx));
  // Nulling the caller's context makes a second verifyFree a no-op.
  ctx = nullptr;
}

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto
