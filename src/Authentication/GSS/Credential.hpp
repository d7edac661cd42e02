// Authentication::GSS::Credential: a proof of identity for security
// contexts and for delegation; CredentialGSSAPI owns one GSS-API credential
// handle, obtained in one of four forms:
//   1. acquired for a name (gss_acquire_cred);
//   2. acquired for another user through the service's own credential
//      (S4U2self, gss_acquire_cred_impersonate_name), checked to be that
//      user's;
//   3. the user's delegated credential, from a context exchange the process
//      runs with itself: the user's credential of form 2 initiates toward the
//      service's own name, the service's credential accepts (S4U2proxy);
//   4. imported from its text form.
//
// Text form: the bytes gss_export_cred writes, in base 16, two characters a
// byte, high nibble first, "0123456789ABCDEF" (reading also takes a to f); no
// prefix, separator or terminator.
//
// Constructors always complete (unless memory runs out, or a failure is to
// name the first mechanism of an empty list: duz::out_of_range); the caller
// decides from the error whether to use the object. After a failure the
// handle may still hold a credential the library delivered; the destructor
// releases it. Nothing changes the handle after construction.
//
// Credentials are secrets: traces give the byte count of an imported or
// exported credential, never its bytes, and the decoded and exported bytes
// this layer holds are overwritten before they are freed.
#ifndef AUTHENTICATION_GSS_CREDENTIAL_HPP
#define AUTHENTICATION_GSS_CREDENTIAL_HPP

#include <cstddef>

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/smart_ptr"
#include "duz/sstream"
#include "duz/string"

namespace Authentication {
namespace GSS {

class Name;

class Credential {
 public:
  Credential() {}
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;
  virtual ~Credential() {}
  // The credential's principal; empty on failure (reason in gssError).
  virtual duz::smart_ptr<Name> getName(Error& gssError) = 0;
  // credStr becomes the text form; left as it was on failure.
  virtual void exportCredential(duz::string& credStr, Error& gssError) = 0;
};

class CredentialGSSAPI : public Credential {
 public:
  // Form 1. An empty targetName: "Invalid name for credential.".
  CredentialGSSAPI(duz::smart_ptr<Name> targetName, int lifetime, OidList pMechOidSet, const OM_uint32& usage,
                   Error& gssError);
  // Form 2. An empty service credential: "Invalid service credential"; an
  // empty userName: "Invalid name for credential.".
  CredentialGSSAPI(duz::smart_ptr<Credential> impersonatorCredential, duz::smart_ptr<Name> userName, int lifetime,
                   OidList pMechOidSet, const OM_uint32& usage, Error& gssError);
  // Form 3 (lifetime and usage unused). An empty service credential:
  // "Invalid service credential"; an empty user credential: "Invalid user
  // credential". The exchange stops after 32 steps with major status 1.
  CredentialGSSAPI(duz::smart_ptr<Credential> impersonatorCredential, duz::smart_ptr<Credential> userCredential,
                   int lifetime, OidList pMechOidSet, const OM_uint32& usage, Error& gssError);
  // Form 4 (lifetime and usage unused; the list names the mechanism of a
  // failed import). Text that is not base 16: "Bad token", no library call.
  CredentialGSSAPI(duz::string& token, int lifetime, OidList pMechOidSet, const OM_uint32& usage, Error& gssError);
  ~CredentialGSSAPI() override;

  duz::smart_ptr<Name> getName(Error& gssError) override;
  gss_cred_id_t getHandle() const { return m_CredentialHandle; }

  // output becomes the base-16 text of the bytes.
  static void encodeBase16(duz::string& output, const unsigned char* input, size_t inputLength);
  // Appends the bytes of token to decToken: false for an odd length
  // (nothing appended) or at the first character outside the alphabet (the
  // earlier pairs stay appended).
  static bool decodeBase16(const duz::string& token, duz::string& decToken);
  static bool decodeBase16Char(char c, unsigned char& t);
  static void gssBufferToString(duz::string& res, gss_buffer_t buff);

 private:
  void exportCredential(duz::string& credStr, Error& gssError) override;
  void delegate(const GSS_API& api, duz::smart_ptr<Credential>& impersonatorCredential,
                duz::smart_ptr<Credential>& userCredential, OidList& list, gss_OID_set set, Error& gssError);

  gss_cred_id_t m_CredentialHandle;
};

// Writes val in base 2, most significant digit first, behind one leading
// "0": 0 gives "0", 1 "01", 12 "01100".
void conv_bin(OM_uint32 val, duz::basic_ostringstream<char, duz::char_traits<char>>& strm);

}  // namespace GSS
}  // namespace Authentication

#endif
