// PSE files, the PSE commands and the profile functions over them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "LockwellCore/OpenSSL.hpp"
#include "flat/nocancel.h"

using namespace LockwellCoreRAW;
using lwl::fail;

namespace lwl {
namespace {

// One mebibyte: the largest PSE file readFile accepts and the largest PKCS#12 input
// qorcr_import_p12 takes.
constexpr long kMaxPseBytes = 1 << 20;

struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;

// Reads a regular file only: opened non-blocking, so that a FIFO or a
// device at the name is refused instead of waited on (calls into the
// library hold forks off while they run). Like every file the library
// reads or writes, without acting on a cancel: a forced unwind through
// the library's C entry points ends the process.
bool readFile(const std::string& path, std::string& bytes, int& error) {
  // The hold lives until return, covering open, every read and close.
  const flat::NoCancel hold;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat file;
  // A name that is not a regular file, such as a directory, FIFO or device, is refused with
  // EINVAL, which loadPse reports as an unusable PSE.
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    error = EINVAL;
    ::close(fd);
    return false;
  }
  char buffer[8192];
  ssize_t n;
  error = 0;
  // Reads to end of file; an interrupted read retries, and any other error or a file above
  // kMaxPseBytes ends the loop with error set.
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    // The check follows the append, so a file of exactly kMaxPseBytes passes and one byte more
    // fails with EFBIG.
    if (bytes.size() > static_cast<size_t>(kMaxPseBytes)) {
      error = EFBIG;
      break;
    }
  }
  ::close(fd);
  // True only when end of file was reached without error; bytes may hold partial data on failure.
  return error == 0;
}

// Parses PKCS#12 bytes with a password. LWL_ERR_PIN when the MAC does not
// fit the password.
int32_t parsePkcs12(const std::string& der, const char* password, Pse& out, std::vector<X509Ptr>& chain) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the PKCS#12 structure count as malformed, like a failed decode.
  if (!p12 || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return LWL_ERR_FORMAT;
  }
  // With a MAC present the password must verify it; an empty password also tries the MAC with no
  // password at all, since the two are encoded differently. Either match lets the file through; no
  // match gives LWL_ERR_PIN.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), password, -1) != 1 &&
      (*password != '\0' || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1)) {
    ERR_clear_error();
    return LWL_ERR_PIN;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // PKCS12_parse hands out its own references to the key, the certificate and each certificate in
  // ca.
  if (PKCS12_parse(p12.get(), password, &key, &cert, &ca) != 1) {
    ERR_clear_error();
    return LWL_ERR_FORMAT;
  }
  out.key.reset(key);
  out.own.reset(cert);
  // The references in ca move into chain, so the stack itself is freed with sk_X509_free, leaving
  // them alive; a null ca gives no iterations.
  for (int i = 0; i < sk_X509_num(ca); ++i) chain.emplace_back(sk_X509_value(ca, i));
  sk_X509_free(ca);
  return LWL_OK;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Examples: "a.pse" gives ".", "/a.pse" gives "/", "/x/a.pse" gives "/x".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int32_t writeNewFile(const std::string& path, const std::string& bytes, bool replace) {
  const flat::NoCancel hold;
  // A quick early answer for an existing file; the final word comes from link below.
  if (!replace && ::access(path.c_str(), F_OK) == 0) return LWL_ERR_FILE_ALREADY_EXISTS;
  // The temporary file sits in the target's directory so that rename and link stay on one file
  // system.
  std::string tmp = directoryOf(path) + "/.qorcrypto-XXXXXX";
  int fd = ::mkostemp(&tmp[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return LWL_ERR_FILE_WRITE;
  size_t done = 0;
  bool ok = true;
  // Writes until every byte is out; an interrupted write retries, and any other failure or a
  // zero-byte write stops the loop.
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the name is published, so the target name refers to contents
  // already on disk.
  ok = ok && ::fsync(fd) == 0;
  // close always runs, and its failure counts even when the writes succeeded.
  ok = ::close(fd) == 0 && ok;
  int32_t rc = LWL_OK;
  if (!ok) {
    rc = LWL_ERR_FILE_WRITE;
  } else if (replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) rc = LWL_ERR_FILE_WRITE;
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    // link, unlike rename, never replaces a file that appeared meanwhile.
    rc = errno == EEXIST ? LWL_ERR_FILE_ALREADY_EXISTS : LWL_ERR_FILE_WRITE;
  }
  // After a successful link both names refer to the file, so the temporary name goes; after a
  // successful rename it no longer exists. On failure the temporary file is removed either way.
  if (rc != LWL_OK || !replace) ::unlink(tmp.c_str());
  return rc;
}

bool encodePkcs12(const Pse& pse, const char* password, std::string& der) {
  // The stack only borrows the trusted certificates, so sk_X509_free leaves them owned by pse.
  STACK_OF(X509)* ca = sk_X509_new_null();
  if (ca == nullptr) return false;
  for (const X509Ptr& c : pse.trusted) sk_X509_push(ca, c.get());
  // The zeros ask PKCS12_create for its default algorithms and iteration counts and set no key
  // type.
  PKCS12* p12 = PKCS12_create(password, nullptr, pse.key.get(), pse.own.get(), ca, 0, 0, 0, 0, 0);
  sk_X509_free(ca);
  if (p12 == nullptr) {
    ERR_clear_error();
    return false;
  }
  unsigned char* out = nullptr;
  int n = i2d_PKCS12(p12, &out);
  PKCS12_free(p12);
  if (n <= 0) return false;
  der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // The encoding can carry the private key, so OpenSSL's buffer is wiped before it is freed.
  OPENSSL_clear_free(out, static_cast<size_t>(n));
  return true;
}

int32_t loadPse(const std::string& path, Pse& pse) {
  std::string bytes;
  int error = 0;
  // A missing file or missing directory on the path is LWL_ERR_PSE_NOT_FOUND; every other read
  // failure, a non-regular file or one over the size limit included, is LWL_ERR_PSE_NOT_USABLE.
  if (!readFile(path, bytes, error)) return error == ENOENT || error == ENOTDIR ? LWL_ERR_PSE_NOT_FOUND : LWL_ERR_PSE_NOT_USABLE;
  std::vector<X509Ptr> chain;
  Pse loaded;
  // PSE files carry the empty password, so parsing with "" opens them; a file that needs another
  // password gives LWL_ERR_PIN, which is passed on.
  int32_t rc = parsePkcs12(bytes, "", loaded, chain);
  // The raw file bytes are wiped as soon as they are parsed, since they hold the private key.
  OPENSSL_cleanse(&bytes[0], bytes.size());
  if (rc == LWL_ERR_FORMAT) return LWL_ERR_PSE_NOT_USABLE;
  if (rc != LWL_OK) return rc;
  loaded.trusted = std::move(chain);
  // The result is built in loaded and moved in only on success, so any failure leaves pse
  // unchanged.
  pse = std::move(loaded);
  return LWL_OK;
}

int32_t savePse(const std::string& path, const Pse& pse, bool mustBeNew) {
  std::string der;
  if (!encodePkcs12(pse, "", der)) return LWL_ERR_FILE_WRITE;
  // mustBeNew turns off replacing: a new PSE is published by link and never overwrites a file,
  // while an existing one is replaced by rename.
  return writeNewFile(path, der, !mustBeNew);
}

namespace {

bool randomSerial(X509* x) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the DER integer positive; setting the next one keeps the first byte
  // non-zero, so the serial always has sixteen bytes.
  bytes[0] &= 0x7f;
  bytes[0] |= 0x40;  // positive, sixteen bytes
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  return ok;
}

bool addExtension(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The extension values are resolved against the issuer and subject set in this context; "hash"
  // for the subject key identifier is taken from the subject's public key.
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  bool ok = e != nullptr && X509_add_ext(x, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// A self-signed certificate over the key, valid for ten years from now.
X509Ptr selfSigned(EVP_PKEY* key, X509_NAME* subject) {
  // Order matters: the public key is set before the subject key identifier hashed from it, and
  // signing comes last, after every field and extension. Version 2 means X.509 v3; 3650 days give
  // the ten years.
  X509Ptr x(X509_new());
  bool ok = x && X509_set_version(x.get(), 2) == 1 && randomSerial(x.get()) &&
            X509_set_subject_name(x.get(), subject) == 1 && X509_set_issuer_name(x.get(), subject) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(x.get()), 3650, 0, nullptr) != nullptr &&
            X509_set_pubkey(x.get(), key) == 1 &&
            addExtension(x.get(), x.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            addExtension(x.get(), x.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(x.get(), key, EVP_sha256()) > 0;
  if (!ok) {
    // The queue is cleared so this failure does not show up in a later opensslError text; the
    // caller gets null.
    ERR_clear_error();
    x.reset();
  }
  return x;
}

int32_t requireInit(const char* function) {
  // Each PSE command and SsfOpenProfile need a qorcr_init not yet matched by qorcr_done.
  return initialized() ? LWL_OK : fail(LWL_ERR_NOT_INITIALIZED, function, "qorcr_init was not called");
}

// A missing -x and an empty one both mean no PIN.
bool emptyPin(const std::string* pin) { return pin == nullptr || pin->empty(); }

// Whether cert is verified by a chain of the given certificates, with the
// self-signed ones as anchors.
bool chainVerifies(X509* cert, const std::vector<X509Ptr>& chain) {
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = store != nullptr && untrusted != nullptr && ctx != nullptr;
  // X509_check_issued(x, x) accepts a certificate that names itself as its issuer; such
  // certificates become trust anchors, all others are offered as intermediates.
  auto selfIssued = [](X509* x) { return X509_check_issued(x, x) == X509_V_OK; };
  // A self-issued cert is added as its own anchor, so a self-signed certificate verifies even with
  // an empty chain.
  if (ok && selfIssued(cert)) ok = X509_STORE_add_cert(store, cert) == 1;
  for (const X509Ptr& c : chain) {
    if (!ok) break;
    // Example: with leaf, intermediate and root in chain, the root goes into the store, leaf and
    // intermediate into untrusted, and the path from cert runs through the intermediate to the
    // root.
    ok = selfIssued(c.get()) ? X509_STORE_add_cert(store, c.get()) == 1 : sk_X509_push(untrusted, c.get()) > 0;
  }
  ok = ok && X509_STORE_CTX_init(ctx, store, cert, untrusted) == 1 && X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  // Verification failures leave errors queued; clearing them keeps them out of later messages.
  ERR_clear_error();
  return ok;
}

}  // namespace
}  // namespace lwl

// ---- PSE commands ------------------------------------------------------------------

LWL_API int32_t qorcr_get_pse(int32_t argc, char** argv, void*, uint32_t) {
  const char* fn = "qorcr_get_pse";
  // An init check failure returns its own error code.
  if (int32_t rc = lwl::requireInit(fn)) return rc;
  lwl::Options o;
  // -p takes the PSE name and -x a PIN; other words starting with '-' are flags, the rest
  // positional.
  if (!lwl::parseOptions(argc, argv, {"-p", "-x"}, o)) return fail(LWL_ERR_ARGUMENT, fn, "incomplete options");
  const std::string* name = o.value("-p");
  std::string path = lwl::psePath(name != nullptr ? name->c_str() : nullptr, 0);
  if (path.empty()) return fail(LWL_ERR_ARGUMENT, fn, "no PSE name, or no PSE directory for a relative one");
  if (!lwl::emptyPin(o.value("-x"))) return fail(LWL_ERR_NOT_SUPPORTED, fn, "PSEs with a PIN are not supported");
  if (o.positional.size() != 1) return fail(LWL_ERR_ARGUMENT, fn, "one subject name expected");
  int bits = 2048;
  for (const std::string& f : o.flags) {
    // Example: "-s4096" gives 4096 bits; "-s512" and "-s4k" are refused. "-noreq" is accepted and
    // has no effect; any other flag fails.
    if (f.compare(0, 2, "-s") == 0) {
      char* end = nullptr;
      long b = std::strtol(f.c_str() + 2, &end, 10);
      if (*end != '\0' || b < 1024 || b > 16384) return fail(LWL_ERR_ARGUMENT, fn, "key size out of range: " + f);
      bits = static_cast<int>(b);
    } else if (f != "-noreq") {
      return fail(LWL_ERR_ARGUMENT, fn, "unknown option " + f);
    }
  }
  // Test runs under emulation may cap the key size (key generation of 2048
  // bits takes seconds there); only ever lowers it, never below 1024.
  if (const char* cap = ::secure_getenv("QORCRYPTO_TEST_MAX_KEY_BITS")) {
    long c = std::strtol(cap, nullptr, 10);
    // A cap that is unparsable, below 1024 or not below the chosen size leaves bits unchanged;
    // secure_getenv ignores the variable in privileged processes.
    if (c >= 1024 && c < bits) bits = static_cast<int>(c);
  }
  lwl::NamePtr subject = lwl::parseName(o.positional[0]);
  if (!subject) return fail(LWL_ERR_FORMAT, fn, "not a distinguished name: " + o.positional[0]);
  // An existing file stops the command before time is spent on key generation; savePse with
  // mustBeNew still refuses a file that appears meanwhile.
  if (::access(path.c_str(), F_OK) == 0) return fail(LWL_ERR_FILE_ALREADY_EXISTS, fn, "PSE exists: " + path);
  lwl::Pse pse;
  pse.key.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!pse.key) return fail(LWL_ERR_NOMEMORY, fn, "key generation failed: " + lwl::opensslError());
  pse.own = lwl::selfSigned(pse.key.get(), subject.get());
  // The certificate is self-signed with the subject as its own issuer.
  if (!pse.own) return fail(LWL_ERR_NOMEMORY, fn, "certificate creation failed");
  int32_t rc = lwl::savePse(path, pse, true);
  if (rc != LWL_OK) return fail(rc, fn, "cannot write PSE " + path);
  lwl::trace(lwl::TraceInfo, fn, "created PSE " + path);
  return LWL_OK;
}

LWL_API int32_t qorcr_import_p12(int32_t argc, char** argv, const void* data, uint32_t length) {
  const char* fn = "qorcr_import_p12";
  if (int32_t rc = lwl::requireInit(fn)) return rc;
  lwl::Options o;
  // -p is the PSE name, -z the passphrase of the input, -x a PIN and -n the key count; the flags
  // -a and -S take no value here.
  if (!lwl::parseOptions(argc, argv, {"-p", "-z", "-x", "-n"}, o)) return fail(LWL_ERR_ARGUMENT, fn, "incomplete options");
  const std::string* name = o.value("-p");
  std::string path = lwl::psePath(name != nullptr ? name->c_str() : nullptr, 0);
  if (path.empty()) return fail(LWL_ERR_ARGUMENT, fn, "no PSE name, or no PSE directory for a relative one");
  if (!lwl::emptyPin(o.value("-x"))) return fail(LWL_ERR_NOT_SUPPORTED, fn, "PSEs with a PIN are not supported");
  // The size limit matches the largest PSE file loadPse reads.
  if (data == nullptr || length == 0 || length > static_cast<uint32_t>(lwl::kMaxPseBytes))
    return fail(LWL_ERR_FORMAT, fn, "no PKCS#12 bytes");
  const std::string* pass = o.value("-z");
  const std::string* keys = o.value("-n");
  std::string der(static_cast<const char*>(data), length);
  lwl::Pse pse;
  std::vector<lwl::X509Ptr> chain;
  int32_t rc = lwl::parsePkcs12(der, pass != nullptr ? pass->c_str() : "", pse, chain);
  // The copy of the input is wiped once parsed, whatever the outcome.
  OPENSSL_cleanse(&der[0], der.size());
  if (rc == LWL_ERR_PIN) return fail(rc, fn, "the passphrase does not open the PKCS#12 file");
  if (rc != LWL_OK) return fail(rc, fn, "not a PKCS#12 file");
  // A key must come with a certificate it belongs to; X509_check_private_key compares it with the
  // certificate's public key.
  if (pse.key && (!pse.own || X509_check_private_key(pse.own.get(), pse.key.get()) != 1)) {
    ERR_clear_error();
    return fail(LWL_ERR_FORMAT, fn, "the key does not belong to the certificate");
  }
  int32_t problems = 0;
  // A file without key is a problem unless -n 0 declares that none is expected; problems are bit
  // flags, so both conditions can be reported in one code.
  if (!pse.key && !(keys != nullptr && *keys == "0")) problems |= LWL_IMPORT_NO_PRIVATE_KEY;
  // The chain is checked from the own certificate or, in a file without
  // key, from its first certificate.
  X509* first = pse.own ? pse.own.get() : chain.empty() ? nullptr : chain.front().get();
  // -a skips the chain check.
  if (first != nullptr && !o.has("-a") && !lwl::chainVerifies(first, chain)) problems |= LWL_IMPORT_INVALID_CHAIN;
  if (problems != 0) return fail(problems, fn, "certificate without private key, or invalid certificate chain");
  // Without a key, the certificate PKCS12_parse chose as the own one becomes a trusted
  // certificate.
  if (!pse.key && pse.own) pse.trusted.push_back(std::move(pse.own));
  // The file's other certificates are kept only with -S; otherwise just the key and its
  // certificate, or that single certificate, are saved.
  if (o.has("-S"))
    for (lwl::X509Ptr& c : chain) pse.trusted.push_back(std::move(c));
  if (!pse.key && pse.trusted.empty()) return fail(LWL_ERR_NO_CERTIFICATE, fn, "nothing to import");
  // Importing replaces an existing PSE at path.
  rc = lwl::savePse(path, pse, false);
  if (rc != LWL_OK) return fail(rc, fn, "cannot write PSE " + path);
  return LWL_OK;
}

LWL_API int32_t qorcr_export_p12(int32_t argc, char** argv, unsigned char** out, uint32_t, uint32_t*) {
  const char* fn = "qorcr_export_p12";
  if (int32_t rc = lwl::requireInit(fn)) return rc;
  // Only file export exists: a non-null out is refused before any option is read.
  if (out != nullptr) return fail(LWL_ERR_NOT_SUPPORTED, fn, "export into memory is not supported");
  lwl::Options o;
  // Here -S takes the output file name.
  if (!lwl::parseOptions(argc, argv, {"-p", "-x", "-z", "-S"}, o)) return fail(LWL_ERR_ARGUMENT, fn, "incomplete options");
  const std::string* name = o.value("-p");
  const std::string* file = o.value("-S");
  std::string path = lwl::psePath(name != nullptr ? name->c_str() : nullptr, 0);
  if (path.empty() || file == nullptr || file->empty()) return fail(LWL_ERR_ARGUMENT, fn, "no PSE or no file name");
  // A PIN is reported here as LWL_ERR_PIN, where the other commands report it as not supported.
  if (!lwl::emptyPin(o.value("-x"))) return fail(LWL_ERR_PIN, fn, "PSEs with a PIN are not supported");
  lwl::Pse pse;
  int32_t rc = lwl::loadPse(path, pse);
  if (rc != LWL_OK) return fail(rc, fn, "cannot read PSE " + path);
  const std::string* pass = o.value("-z");
  std::string der;
  // The PSE, stored with the empty password, is re-encoded with the -z passphrase, or an empty one
  // when -z is absent.
  if (!lwl::encodePkcs12(pse, pass != nullptr ? pass->c_str() : "", der)) return fail(LWL_ERR_NOMEMORY, fn, "encoding failed");
  // The output file must not exist yet; an existing one gives LWL_ERR_FILE_ALREADY_EXISTS.
  rc = lwl::writeNewFile(*file, der, false);
  // The encoding is wiped before return on both paths.
  OPENSSL_cleanse(&der[0], der.size());
  if (rc != LWL_OK) return fail(rc, fn, "cannot write " + *file);
  return LWL_OK;
}

// ---- profiles --------------------------------------------------------------------

LWL_API int32_t SsfOpenProfile(const char* pse, uint32_t pseL, const char* pin, uint32_t pinL, const char*, uint32_t,
                               s_SsfProfile** profile) {
  const char* fn = "SsfOpenProfile";
  // The out pointer is nulled before any later check, so every failure leaves null there.
  if (profile == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no output address");
  *profile = nullptr;
  if (int32_t rc = lwl::requireInit(fn)) return rc;
  // Any non-empty PIN is refused; PSEs here only carry the empty password.
  if (!lwl::text(pin, pinL).empty()) return fail(LWL_ERR_PIN, fn, "PSEs with a PIN are not supported");
  std::string path = lwl::psePath(pse, pseL);
  if (path.empty()) return fail(LWL_ERR_PSE_NOT_FOUND, fn, "no PSE name");
  s_SsfProfile* p = new (std::nothrow) s_SsfProfile;
  if (p == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  p->path = path;
  // The profile keeps the path so that later changes are written back to the same file.
  int32_t rc = lwl::loadPse(path, p->pse);
  if (rc != LWL_OK) {
    // The partly made profile is freed when the file cannot be loaded.
    delete p;
    return fail(rc, fn, "cannot open PSE " + path);
  }
  *profile = p;
  lwl::trace(lwl::TraceDebug, fn, "opened PSE " + path);
  return LWL_OK;
}

LWL_API int32_t SsfCloseProfile(s_SsfProfile** profile) {
  if (profile != nullptr) {
    // delete on null does nothing, so a second close through the nulled pointer has no effect; the
    // key and certificates held by the profile go with it.
    delete *profile;
    *profile = nullptr;
  }
  return LWL_OK;
}

LWL_API int32_t SsfGetOwnCertificate(s_SsfProfile* profile, LWL_Certificate** cert) {
  const char* fn = "SsfGetOwnCertificate";
  if (profile == nullptr || cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no PSE or no output address");
  *cert = nullptr;
  if (!profile->pse.own) return fail(LWL_ERR_NO_CERTIFICATE, fn, "the PSE has no own certificate");
  *cert = lwl::newCertificate(profile->pse.own.get());
  // The handle holds its own reference, so it stays valid after the profile is closed;
  // SsfFreeCertificate releases it.
  return *cert != nullptr ? LWL_OK : fail(LWL_ERR_NOMEMORY, fn, "out of memory");
}

LWL_API int32_t SsfPutCertificate(s_SsfProfile* profile, const LWL_Certificate* cert) {
  const char* fn = "SsfPutCertificate";
  if (profile == nullptr || cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no PSE or no certificate");
  lwl::Pse& pse = profile->pse;
  // X509_cmp compares whole certificates, so a certificate equal to the own one or to any trusted
  // one counts as a duplicate.
  bool present = pse.own && X509_cmp(pse.own.get(), cert->x509) == 0;
  for (const lwl::X509Ptr& c : pse.trusted) present = present || X509_cmp(c.get(), cert->x509) == 0;
  if (present) return fail(LWL_ERR_FAILED, fn, "the PSE holds the certificate already");
  // trusted must own a reference of its own, since the caller still frees its handle.
  if (X509_up_ref(cert->x509) != 1) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  pse.trusted.emplace_back(cert->x509);
  // The file is rewritten with the new certificate; on failure the entry is taken out again so
  // memory matches the file.
  int32_t rc = lwl::savePse(profile->path, pse, false);
  if (rc != LWL_OK) {
    pse.trusted.pop_back();
    return fail(rc, fn, "cannot write PSE " + profile->path);
  }
  return LWL_OK;
}

// Removes a trusted certificate; the own certificate stays (it belongs to
// the key).
LWL_API int32_t SsfRemoveCertificate(s_SsfProfile* profile, const LWL_Certificate* cert) {
  const char* fn = "SsfRemoveCertificate";
  if (profile == nullptr || cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no PSE or no certificate");
  lwl::Pse& pse = profile->pse;
  // Only the first matching trusted certificate is removed.
  for (size_t i = 0; i < pse.trusted.size(); ++i) {
    if (X509_cmp(pse.trusted[i].get(), cert->x509) != 0) continue;
    lwl::X509Ptr removed = std::move(pse.trusted[i]);
    pse.trusted.erase(pse.trusted.begin() + static_cast<long>(i));
    int32_t rc = lwl::savePse(profile->path, pse, false);
    if (rc != LWL_OK) {
      // Put back at its old index, so the order matches the unchanged file.
      pse.trusted.insert(pse.trusted.begin() + static_cast<long>(i), std::move(removed));
      return fail(rc, fn, "cannot write PSE " + profile->path);
    }
    return LWL_OK;
  }
  // The own certificate is only compared after no trusted one matched, to say why it cannot be
  // removed.
  if (pse.own && X509_cmp(pse.own.get(), cert->x509) == 0)
    return fail(LWL_ERR_FAILED, fn, "the own certificate cannot be removed");
  return fail(LWL_ERR_NO_CERTIFICATE, fn, "no such certificate in the PSE");
}

LWL_API int32_t SsfGetCertificate(s_SsfProfile* profile, const SsfCertificateQuery* query, LWL_Certificate** cert) {
  const char* fn = "SsfGetCertificate";
  if (profile == nullptr || query == nullptr || cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *cert = nullptr;
  lwl::NamePtr subject, issuer;
  // An empty subject, issuer or serial number places no condition; with none given, the own
  // certificate, or else the first trusted one, matches.
  std::string s = lwl::text(query->Subject, query->SubjectL), i = lwl::text(query->Issuer, query->IssuerL);
  if (!s.empty() && !(subject = lwl::parseName(s))) return fail(LWL_ERR_FORMAT, fn, "not a distinguished name: " + s);
  if (!i.empty() && !(issuer = lwl::parseName(i))) return fail(LWL_ERR_FORMAT, fn, "not a distinguished name: " + i);
  auto matches = [&](X509* x) {
    if (subject && X509_NAME_cmp(subject.get(), X509_get_subject_name(x)) != 0) return false;
    if (issuer && X509_NAME_cmp(issuer.get(), X509_get_issuer_name(x)) != 0) return false;
    // The serial number is compared as an unsigned big-endian number: the bytes {0x01, 0x00} match
    // serial 256, and leading zero bytes make no difference.
    if (query->SerialNo != nullptr && query->SerialNoL > 0) {
      BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
      BIGNUM* want = BN_bin2bn(query->SerialNo, static_cast<int>(query->SerialNoL), nullptr);
      // Failing to build either number counts as no match.
      bool same = bn != nullptr && want != nullptr && BN_cmp(bn, want) == 0;
      BN_free(bn);
      BN_free(want);
      return same;
    }
    return true;
  };
  // The own certificate is tried first, then the trusted ones in order; the first match wins.
  X509* found = profile->pse.own && matches(profile->pse.own.get()) ? profile->pse.own.get() : nullptr;
  for (const lwl::X509Ptr& c : profile->pse.trusted)
    if (found == nullptr && matches(c.get())) found = c.get();
  if (found == nullptr) return fail(LWL_ERR_NO_CERTIFICATE, fn, "no such certificate in the PSE");
  *cert = lwl::newCertificate(found);
  return *cert != nullptr ? LWL_OK : fail(LWL_ERR_NOMEMORY, fn, "out of memory");
}

// A snapshot of the profile's certificates, each with its own reference, and the index of the next
// one SsfEnumCertificateList hands out.
struct LockwellCoreRAW::SsfCertificateList {
  std::vector<lwl::X509Ptr> certificates;
  size_t next = 0;
};

LWL_API int32_t SsfGetCertificateList(s_SsfProfile* profile, SsfCertificateList** list) {
  const char* fn = "SsfGetCertificateList";
  if (profile == nullptr || list == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *list = nullptr;
  SsfCertificateList* l = new (std::nothrow) SsfCertificateList;
  if (l == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  auto add = [&](X509* x) {
    // A certificate whose reference cannot be taken is left out of the list without an error.
    if (X509_up_ref(x) == 1) l->certificates.emplace_back(x);
  };
  if (profile->pse.own) add(profile->pse.own.get());
  for (const lwl::X509Ptr& c : profile->pse.trusted) add(c.get());
  *list = l;
  return LWL_OK;
}

LWL_API int32_t SsfEnumCertificateList(SsfCertificateList* list, LWL_Certificate** cert) {
  const char* fn = "SsfEnumCertificateList";
  if (list == nullptr || cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *cert = nullptr;
  // The end is answered with LWL_ERR_END_OF_LIST without recording an error.
  if (list->next >= list->certificates.size()) return LWL_ERR_END_OF_LIST;
  *cert = lwl::newCertificate(list->certificates[list->next].get());
  if (*cert == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  // next advances only once a handle was made, so after a memory shortage the same certificate is
  // tried again.
  ++list->next;
  return LWL_OK;
}

LWL_API int32_t SsfFreeCertificateList(SsfCertificateList** list) {
  if (list != nullptr) {
    // Frees the list's references; handles already handed out keep their own.
    delete *list;
    *list = nullptr;
  }
  return LWL_OK;
}
