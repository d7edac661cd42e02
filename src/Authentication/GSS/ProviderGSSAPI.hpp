// Authentication::GSS::ProviderGSSAPI: the provider over a GSS-API library
// opened at run time (dlopen, RTLD_NOW) and bound function by function into
// a GSS_API table (Functions.def order). The library is never linked, so a
// host without it runs: without the library or one of its 26 functions there
// is no provider.
//
// The provider is shared by all threads; it holds nothing that changes after
// construction but the library's own state. It closes the library only when
// it is destroyed, which the process-wide one never is.
//
// Forks. The library has no fork handlers of its own, and its locks are
// taken inside its calls (a Kerberos context's profile, for one, in every
// gss_init_sec_context): a child forked while another thread held one would
// wait for it for good. So every call through the table is counted while it
// runs (CallCount.hpp), and forks are never held off for it (a call may wait
// for a KDC):
//   - a child forked while no thread was inside a call uses the library as
//     usual;
//   - a child forked while another thread was inside one makes no call into
//     the library: each operation that needs one fails at once, with major
//     status GSS_S_FAILURE (Miscellaneous failure) and the text "The process
//     was forked while another thread was inside the GSS-API library; GSS
//     calls are refused in it and in its children." (a Kerberos logon
//     reports it as its error); so does every process forked from that
//     child.
// The making of the process's provider (the manager's creation, which opens
// the library and asks it for its mechanisms) counts as a call: a child
// forked meanwhile that has no provider yet gets createRefused()'s, and
// neither opens nor waits for the library.
// A program that forks while other threads log on with Kerberos and wants
// Kerberos in the child forks before those threads start, or has the child
// run a program (exec) that logs on afresh.
#ifndef AUTHENTICATION_GSS_PROVIDERGSSAPI_HPP
#define AUTHENTICATION_GSS_PROVIDERGSSAPI_HPP

#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Provider.hpp"
#include "duz/string"

namespace Authentication {
namespace GSS {

class ProviderGSSAPI : public Provider {
 public:
  // The library opened when the setting names none.
  static const char* const s_DefaultLibrary;  // "libgssapi_krb5.so.2"
  // The environment variable that names another library.
  static const char* const s_LibrarySetting;  // "KRO_GSSAPI_LIBRARY"

  // Opens libraryName and binds the table; null when that fails, with the
  // reason (the loader's text, or the missing function's name) in error.
  static duz::smart_ptr<Provider> create(const char* libraryName, Error& error);
  // A provider over a table of the caller's (for a library bound
  // elsewhere, or a scripted one in tests); the table must outlive it.
  static duz::smart_ptr<Provider> create(const GSS_API& table);
  // The provider of a process that refuses GSS calls (see "Forks") and had
  // none before it was forked: it opens no library, and each of its calls
  // is refused. It offers Kerberos 5 and SPNEGO, the mechanisms the logon
  // methods ask for, so that a Kerberos logon is offered and reports the
  // refusal instead of finding no mechanism.
  static duz::smart_ptr<Provider> createRefused();

  ~ProviderGSSAPI() override;

  duz::smart_ptr<Name> createNameFromServicePrincipalName(const duz::string& spn, const Oid& type, const Oid& mechanism,
                                                          Error& error) override;
  // Usage GSS_C_INITIATE: the principal of the default initiator credential
  // for the mechanisms and its name type. Otherwise the name of this host's
  // service: the host is the first of the manager's host names, else this
  // host's canonical name; the service "host@<host>" is imported as a
  // host-based service name, canonicalised for the first mechanism and
  // displayed.
  bool getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32& usage, Error& error,
                                           duz::string& servicePrincipalName, duz::smart_ptr<Oid>& nameType) override;
  duz::smart_ptr<Credential> createCredential(duz::smart_ptr<Name> targetName, int lifetime, OidList mechanisms,
                                              const OM_uint32& usage, Error& error) override;
  // The service's own credential (default name, usage both), the user's by
  // impersonation, then the user's delegated credential from an exchange of
  // the two with each other.
  duz::smart_ptr<Credential> createDelegateCredentialForUser(duz::smart_ptr<Name> userName, int lifetime,
                                                             OidList mechanisms, const OM_uint32& usage,
                                                             Error& error) override;
  duz::smart_ptr<Credential> setDelegatedCredential(duz::string& token, OidList mechanisms, const OM_uint32& usage,
                                                    Error& error) override;
  // The context initiates with the calling thread's delegated credential
  // (Manager::getDelegatedCredential) when there is one, else with the
  // default credential.
  duz::smart_ptr<Context> createInitiatorContext(duz::smart_ptr<Name> targetName, const Oid& mechanism, int lifetime,
                                                 Error& error) override;
  duz::smart_ptr<Context> createAcceptorContext(duz::smart_ptr<Credential> credential, const Oid& mechanism,
                                                Error& error) override;
  OidList getProvidedMechanisms() override;
  void displayMajorStatus(const Oid* mechanism, OM_uint32 major, duz::string& out) override;
  void displayMinorStatus(const Oid* mechanism, OM_uint32 minor, duz::string& out) override;
  const GSS_API* getCallInterface() const override { return &m_Api; }

  // Printable forms for trace lines: "{<dotted> <name>}" for an identifier
  // ("{}" for none), "[" the identifiers "]" for a set.
  static void printOIDDesc(const gss_OID_desc* oid, duz::string& out);
  static void printOIDSetDesc(const gss_OID_set_desc* set, duz::string& out);

 private:
  ProviderGSSAPI(void* library, const GSS_API& table);
  bool defaultInitiatorName(OidList mechanisms, Error& error, duz::string& principalName,
                            duz::smart_ptr<Oid>& nameType);
  void displayStatus(const Oid* mechanism, OM_uint32 status, int type, duz::string& out);

  void* m_Library;  // the dlopen handle, null for a caller's table
  GSS_API m_Api;
  OidList m_Mechanisms;
};

}  // namespace GSS
}  // namespace Authentication

#endif
