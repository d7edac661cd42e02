// Detached CMS signatures by the keys of PSEs, their check, and the
// re-issue of a PSE's certificate by another PSE's key.
#include <cstdlib>
#include <cstring>
#include <new>

#include "LockwellCore/OpenSSL.hpp"

using namespace LockwellCoreRAW;
using lwl::fail;

namespace lwl {
namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
struct BioFree {
  void operator()(BIO* p) const { BIO_vfree(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Maps a hash name to its OpenSSL digest by exact, case-sensitive match, so "sha256" or "SHA-256"
// give nullptr and the callers fail with LWL_ERR_ALGORITHM.
const EVP_MD* digestByName(const std::string& name) {
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  if (name == "SHA512") return EVP_sha512();
  return nullptr;
}

// The key type the signature algorithm needs, or EVP_PKEY_NONE.
int keyTypeByAlgorithm(const std::string& name) {
  if (name == "PKCS1-V1.5") return EVP_PKEY_RSA;
  if (name == "DSA") return EVP_PKEY_DSA;
  return EVP_PKEY_NONE;
}

BioPtr memoryOf(const unsigned char* data, uint32_t length) {
  // When length is 0, data may be null, so a static one-byte buffer gives the BIO a non-null
  // address while it still reads zero bytes.
  static const char empty[1] = {0};
  // The int cast is why SsfSignEx and SsfVerifyEx reject lengths above 0x7fffffff before they get
  // here.
  return BioPtr(BIO_new_mem_buf(length == 0 ? empty : static_cast<const void*>(data), static_cast<int>(length)));
}

// The PSE's own and trusted certificates as trust anchors.
X509_STORE* storeOf(const Pse& pse) {
  // The caller owns the returned store and frees it with X509_STORE_free; on any failed add the
  // partly filled store is freed here and nullptr returned.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  bool ok = !pse.own || X509_STORE_add_cert(store, pse.own.get()) == 1;
  for (const X509Ptr& c : pse.trusted) ok = ok && X509_STORE_add_cert(store, c.get()) == 1;
  // X509_PURPOSE_ANY keeps the chain check from rejecting a certificate for its key-usage purpose.
  ok = ok && X509_STORE_set_purpose(store, X509_PURPOSE_ANY) == 1;
  if (!ok) {
    X509_STORE_free(store);
    ERR_clear_error();
    return nullptr;
  }
  return store;
}

// Allocates with calloc and strings from dupString so that freeInfo and SsfDELSigRcpSsfInfoList
// can release every part with std::free; on a failed copy nothing is left allocated.
SigRcpSsfInfo* newInfo(const std::string& id, const std::string& profile, int32_t result) {
  SigRcpSsfInfo* info = static_cast<SigRcpSsfInfo*>(std::calloc(1, sizeof(SigRcpSsfInfo)));
  if (info == nullptr) return nullptr;
  info->id = dupString(id);
  info->profile = dupString(profile);
  info->result = result;
  if (info->id == nullptr || info->profile == nullptr) {
    std::free(info->id);
    std::free(info->profile);
    std::free(info);
    return nullptr;
  }
  return info;
}

void freeInfo(SigRcpSsfInfo* info) {
  if (info == nullptr) return;
  std::free(info->id);
  std::free(info->profile);
  std::free(info);
}

bool giveBytes(const unsigned char* p, int n, unsigned char** out, uint32_t* outL) {
  *out = static_cast<unsigned char*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (*out == nullptr) return false;
  if (n > 0) std::memcpy(*out, p, static_cast<size_t>(n));
  *outL = static_cast<uint32_t>(n);
  return true;
}

}  // namespace
}  // namespace lwl

// The unnamed parameters are ignored; a non-empty PIN is refused because only PIN-less PSEs are
// read.
LWL_API int32_t SsfNEWSigRcpSsfInfo(const char* id, uint32_t idL, const char*, uint32_t, const char* profile,
                                    uint32_t profileL, const char* pin, uint32_t pinL, int32_t result,
                                    SigRcpSsfInfo** info) {
  const char* fn = "SsfNEWSigRcpSsfInfo";
  if (info == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no output address");
  *info = nullptr;
  if (!lwl::text(pin, pinL).empty()) return fail(LWL_ERR_PIN, fn, "PSEs with a PIN are not supported");
  *info = lwl::newInfo(lwl::text(id, idL), lwl::text(profile, profileL), result);
  return *info != nullptr ? LWL_OK : fail(LWL_ERR_NOMEMORY, fn, "out of memory");
}

LWL_API int32_t SsfINSSigRcpSsfInfo(SigRcpSsfInfo* info, SigRcpSsfInfoList** list) {
  const char* fn = "SsfINSSigRcpSsfInfo";
  if (info == nullptr || list == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  // The new node takes ownership of info; if allocation fails, info stays with the caller, as
  // SsfVerifyEx relies on when it frees it.
  SigRcpSsfInfoList* node = static_cast<SigRcpSsfInfoList*>(std::calloc(1, sizeof(SigRcpSsfInfoList)));
  if (node == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  node->info = info;
  // Walks to the null next pointer at the tail so entries keep the order they were inserted in; an
  // empty list gets the node as its head.
  SigRcpSsfInfoList** end = list;
  while (*end != nullptr) end = &(*end)->next;
  *end = node;
  return LWL_OK;
}

LWL_API int32_t SsfDELSigRcpSsfInfoList(SigRcpSsfInfoList** list) {
  if (list == nullptr) return LWL_OK;
  // Frees each node and its info, leaving *list null so the caller's pointer cannot be freed
  // twice.
  while (*list != nullptr) {
    SigRcpSsfInfoList* next = (*list)->next;
    lwl::freeInfo((*list)->info);
    std::free(*list);
    *list = next;
  }
  return LWL_OK;
}

LWL_API int32_t SsfDELSsfOctetstring(unsigned char** octets) {
  if (octets != nullptr) {
    std::free(*octets);
    *octets = nullptr;
  }
  return LWL_OK;
}

LWL_API int32_t SsfSignEx(const char* algorithm, uint32_t algorithmL, const char* hash, uint32_t hashL,
                          int32_t withContent, int32_t withCertificates, const unsigned char* data, uint32_t dataL,
                          SigRcpSsfInfoList* signers, const char*, uint32_t, void*, void*, void*, void*, void*, void*,
                          unsigned char** signature, uint32_t* signatureL) {
  const char* fn = "SsfSignEx";
  // A null data pointer is accepted only with length 0, which signs empty content.
  if (signature == nullptr || signatureL == nullptr || signers == nullptr || (data == nullptr && dataL > 0) ||
      dataL > 0x7fffffffu)
    return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *signature = nullptr;
  *signatureL = 0;
  if (!lwl::initialized()) return fail(LWL_ERR_NOT_INITIALIZED, fn, "qorcr_init was not called");
  int keyType = lwl::keyTypeByAlgorithm(lwl::text(algorithm, algorithmL));
  const EVP_MD* md = lwl::digestByName(lwl::text(hash, hashL));
  if (keyType == EVP_PKEY_NONE || md == nullptr) return fail(LWL_ERR_ALGORITHM, fn, "unknown signature or hash algorithm");
  // CMS_BINARY keeps the bytes from line-ending translation; CMS_PARTIAL lets signers be added one
  // by one before CMS_final; without withContent the data is left out (detached), and without
  // withCertificates the signer certificates are left out.
  unsigned int flags = CMS_BINARY | CMS_PARTIAL | (withContent ? 0 : CMS_DETACHED) | (withCertificates ? 0 : CMS_NOCERTS);
  // With no certificate or key, CMS_sign only builds an empty SignedData that the loop below
  // fills.
  lwl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  std::vector<lwl::Pse> keys;  // alive until the signature is final
  // Every list entry must load and fit, or the whole call fails and no signature is returned.
  for (SigRcpSsfInfoList* n = signers; n != nullptr; n = n->next) {
    keys.emplace_back();
    lwl::Pse& pse = keys.back();
    std::string path = lwl::psePath(n->info->profile, 0);
    int32_t rc = path.empty() ? LWL_ERR_PSE_NOT_FOUND : lwl::loadPse(path, pse);
    if (rc != LWL_OK) return fail(LWL_ERR_FAILED, fn, "cannot open the signer's PSE " + path);
    if (!pse.key || !pse.own) return fail(LWL_ERR_FAILED, fn, "the signer's PSE has no key");
    // The key type must match the algorithm name, for example an RSA key for "PKCS1-V1.5" and a
    // DSA key for "DSA".
    if (EVP_PKEY_get_base_id(pse.key.get()) != keyType)
      return fail(LWL_ERR_ALGORITHM, fn, "the signer's key does not fit the algorithm");
    // The id "<implicit>" skips the owner check; any other id is parsed as a name and must equal
    // the subject of the PSE's own certificate.
    if (std::strcmp(n->info->id, "<implicit>") != 0) {
      lwl::NamePtr id = lwl::parseName(n->info->id);
      if (!id || X509_NAME_cmp(id.get(), X509_get_subject_name(pse.own.get())) != 0)
        return fail(LWL_ERR_FAILED, fn, "the signer is not the PSE's owner");
    }
    if (CMS_add1_signer(cms.get(), pse.own.get(), pse.key.get(), md, flags) == nullptr)
      return fail(LWL_ERR_FAILED, fn, "cannot add the signer: " + lwl::opensslError());
  }
  lwl::BioPtr in = lwl::memoryOf(data, dataL);
  // The content is hashed and every signer's signature computed only here, so the PSEs in keys are
  // still in scope at this point.
  if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
    return fail(LWL_ERR_FAILED, fn, "signing failed: " + lwl::opensslError());
  unsigned char* der = nullptr;
  // i2d allocates der with OpenSSL's allocator, so it is copied into std::malloc memory and the
  // original freed with OPENSSL_free.
  int n = i2d_CMS_ContentInfo(cms.get(), &der);
  if (n <= 0) return fail(LWL_ERR_NOMEMORY, fn, "cannot encode the signature");
  bool ok = lwl::giveBytes(der, n, signature, signatureL);
  OPENSSL_free(der);
  if (!ok) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  // Results are set only once the whole signature has been produced, so a failure leaves each
  // entry's result as the caller created it.
  for (SigRcpSsfInfoList* s = signers; s != nullptr; s = s->next) s->info->result = LWL_OK;
  return LWL_OK;
}

LWL_API int32_t SsfVerifyEx(const char* algorithm, uint32_t algorithmL, const char* hash, uint32_t hashL,
                            int32_t withContent, const unsigned char* signature, uint32_t signatureL,
                            const unsigned char* text, uint32_t textL, const char* profile, uint32_t profileL,
                            const char* pin, uint32_t pinL, const char* signer, uint32_t signerL, const char*,
                            uint32_t, const char*, uint32_t, const char*, uint32_t, SigRcpSsfInfoList** results,
                            unsigned char** out, uint32_t* outL) {
  const char* fn = "SsfVerifyEx";
  if (results == nullptr || (text == nullptr && textL > 0) || textL > 0x7fffffffu)
    return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *results = nullptr;
  if (out != nullptr) *out = nullptr;
  if (outL != nullptr) *outL = 0;
  if (!lwl::initialized()) return fail(LWL_ERR_NOT_INITIALIZED, fn, "qorcr_init was not called");
  if (lwl::keyTypeByAlgorithm(lwl::text(algorithm, algorithmL)) == EVP_PKEY_NONE ||
      lwl::digestByName(lwl::text(hash, hashL)) == nullptr)
    return fail(LWL_ERR_ALGORITHM, fn, "unknown signature or hash algorithm");
  if (!lwl::text(pin, pinL).empty()) return fail(LWL_ERR_PIN, fn, "PSEs with a PIN are not supported");
  // Unlike data, an empty signature is a format error, not an argument error.
  if (signature == nullptr || signatureL == 0 || signatureL > 0x7fffffffu) return fail(LWL_ERR_FORMAT, fn, "no signature");
  const unsigned char* p = signature;
  lwl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signatureL)));
  // Trailing bytes after the DER structure, or a CMS type other than SignedData, count as "not a
  // CMS signature".
  if (!cms || p != signature + signatureL || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return fail(LWL_ERR_FORMAT, fn, "not a CMS signature");
  }
  std::string path = lwl::psePath(profile, profileL);
  lwl::Pse pse;
  int32_t rc = path.empty() ? LWL_ERR_PSE_NOT_FOUND : lwl::loadPse(path, pse);
  if (rc != LWL_OK) return fail(rc, fn, "cannot open PSE " + path);

  // known only borrows the PSE's certificates, so sk_X509_free at the end frees the stack and not
  // the certificates, which pse still owns.
  STACK_OF(X509)* known = sk_X509_new_null();
  X509_STORE* store = lwl::storeOf(pse);
  if (known == nullptr || store == nullptr) {
    sk_X509_free(known);
    X509_STORE_free(store);
    return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  }
  if (pse.own) sk_X509_push(known, pse.own.get());
  for (const lwl::X509Ptr& c : pse.trusted) sk_X509_push(known, c.get());

  // The first signer's certificate: from the signature or from the PSE.
  int32_t result = LWL_ERR_UNDEFINED_RESULT;
  std::string signerText;
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  X509* signerCert = nullptr;
  // Only the first SignerInfo is examined; the results list always gets exactly one entry for it.
  if (sk_CMS_SignerInfo_num(infos) > 0) {
    // Matches each SignerInfo to a certificate from the signature or from known, so a signature
    // made without certificates can still be checked against the PSE's.
    CMS_set1_signers_certs(cms.get(), known, 0);
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, &signerCert, nullptr, nullptr);
  }
  if (signerCert == nullptr) {
    result = LWL_ERR_NO_CERTIFICATE;
  } else {
    signerText = lwl::nameText(X509_get_subject_name(signerCert));
    // With embedded content a null BIO makes CMS_verify use the content inside the signature;
    // otherwise text supplies the detached content.
    lwl::BioPtr content = withContent ? nullptr : lwl::memoryOf(text, textL);
    if (CMS_verify(cms.get(), known, store, content.get(), nullptr, CMS_BINARY) != 1) {
      result = LWL_ERR_FAILED;
      lwl::fail(LWL_ERR_FAILED, fn, "signature not valid: " + lwl::opensslError());
    } else {
      std::string expected = lwl::text(signer, signerL);
      lwl::NamePtr want = expected.empty() ? nullptr : lwl::parseName(expected);
      // An empty expected signer accepts any validly signed signature; a name that fails to parse
      // counts as a mismatch and gives LWL_ERR_UNKNOWN_SIGNER.
      result = expected.empty() || (want && X509_NAME_cmp(want.get(), X509_get_subject_name(signerCert)) == 0)
                   ? LWL_OK
                   : LWL_ERR_UNKNOWN_SIGNER;
    }
  }
  ERR_clear_error();
  sk_X509_free(known);
  X509_STORE_free(store);
  // The check outcome travels in the info's result, not in the return value, which is LWL_OK even
  // for an invalid signature; the info's profile holds the PSE path used.
  SigRcpSsfInfo* info = lwl::newInfo(signerText, path, result);
  if (info == nullptr || SsfINSSigRcpSsfInfo(info, results) != LWL_OK) {
    lwl::freeInfo(info);
    return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  }
  return LWL_OK;
}

namespace lwl {
namespace {

// The own certificate of toSign re-issued by the signer.
X509Ptr reissue(const Pse& toSign, const Pse& signer, const std::string& type, const std::string& notAfter,
                const EVP_MD* md) {
  X509Ptr x(X509_dup(toSign.own.get()));
  if (!x) return nullptr;
  while (X509_get_ext_count(x.get()) > 0) X509_EXTENSION_free(X509_delete_ext(x.get(), 0));
  unsigned char serial[16];
  BIGNUM* bn = nullptr;
  bool ok = RAND_bytes(serial, sizeof serial) == 1;
  // Clearing the top bit keeps the DER integer positive and setting the next one keeps all 16
  // bytes significant: a first byte of 0xFF becomes 0x7F and 0x00 becomes 0x40.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
  ok = ok && (bn = BN_bin2bn(serial, sizeof serial, nullptr)) != nullptr &&
       BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) != nullptr;
  BN_free(bn);
  // The subject, public key and subject name are kept from the copy; only issuer, serial and
  // validity change, with notBefore set to the current time.
  ok = ok && X509_set_issuer_name(x.get(), X509_get_subject_name(signer.own.get())) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) != nullptr &&
       ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), notAfter.c_str()) == 1;
  X509V3_CTX ctx;
  // The signer's certificate is the issuer context, so "keyid:always" takes the authority key
  // identifier from the signer, while "hash" derives the subject key identifier from x's own
  // public key.
  X509V3_set_ctx(&ctx, signer.own.get(), x.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool added = e != nullptr && X509_add_ext(x.get(), e, -1) == 1;
    X509_EXTENSION_free(e);
    return added;
  };
  ok = ok && add(NID_basic_constraints, "critical,CA:FALSE") &&
       add(NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
       add(NID_ext_key_usage, type == "SERVER" ? "serverAuth" : "clientAuth") &&
       add(NID_subject_key_identifier, "hash") && add(NID_authority_key_identifier, "keyid:always") &&
       X509_sign(x.get(), signer.key.get(), md) > 0;
  if (!ok) {
    ERR_clear_error();
    x.reset();
  }
  return x;
}

}  // namespace
}  // namespace lwl

LWL_API int32_t SsfSignProfile(const char* toSign, uint32_t toSignL, const char* toSignPin, uint32_t toSignPinL,
                               const char* signer, uint32_t signerL, const char* signerPin, uint32_t signerPinL,
                               const char* type, uint32_t typeL, const char* notAfter, uint32_t notAfterL,
                               const char* digest, uint32_t digestL, const char*, uint32_t) {
  const char* fn = "SsfSignProfile";
  if (!lwl::initialized()) return fail(LWL_ERR_NOT_INITIALIZED, fn, "qorcr_init was not called");
  if (!lwl::text(toSignPin, toSignPinL).empty() || !lwl::text(signerPin, signerPinL).empty())
    return fail(LWL_ERR_PIN, fn, "PSEs with a PIN are not supported");
  std::string usage = lwl::text(type, typeL), until = lwl::text(notAfter, notAfterL);
  const EVP_MD* md = lwl::digestByName(lwl::text(digest, digestL));
  if (md == nullptr) return fail(LWL_ERR_ALGORITHM, fn, "unknown digest");
  // The type picks the extended key usage in reissue: "SERVER" gives serverAuth and "CLIENT"
  // clientAuth; any other value is refused here.
  if (usage != "SERVER" && usage != "CLIENT") return fail(LWL_ERR_ARGUMENT, fn, "unknown certificate type " + usage);
  std::string targetPath = lwl::psePath(toSign, toSignL), signerPath = lwl::psePath(signer, signerL);
  lwl::Pse target, issuer;
  int32_t rc = targetPath.empty() ? LWL_ERR_PSE_NOT_FOUND : lwl::loadPse(targetPath, target);
  if (rc != LWL_OK) return fail(rc, fn, "cannot open PSE " + targetPath);
  rc = signerPath.empty() ? LWL_ERR_PSE_NOT_FOUND : lwl::loadPse(signerPath, issuer);
  if (rc != LWL_OK) return fail(rc, fn, "cannot open PSE " + signerPath);
  // The target needs only its certificate, while the issuer needs both key and certificate to
  // sign.
  if (!target.own || !issuer.key || !issuer.own) return fail(LWL_ERR_NO_CERTIFICATE, fn, "a PSE without key or certificate");
  lwl::X509Ptr reissued = lwl::reissue(target, issuer, usage, until, md);
  if (!reissued) return fail(LWL_ERR_FORMAT, fn, "cannot issue the certificate (validity " + until + ")");
  // Only the target's certificate is replaced; its key and trusted certificates are written back
  // unchanged.
  target.own = std::move(reissued);
  rc = lwl::savePse(targetPath, target, false);
  if (rc != LWL_OK) return fail(rc, fn, "cannot write PSE " + targetPath);
  return LWL_OK;
}
