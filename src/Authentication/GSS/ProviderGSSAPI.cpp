/*
 * Puts the GSS-API behind the Provider interface: create opens a shared library, binds every
 * function that Functions.def lists into a GSS_API table, and wraps library and table in a
 * ProviderGSSAPI, while createRefused builds one over a table whose entries never reach a library.
 * The provider keeps the mechanism list it learned at construction and copies its table into each
 * ContextGSSAPI it makes. A context then drives gss_init_sec_context or gss_accept_sec_context one
 * token at a time, holding the library's context, source-name and delegated-credential handles
 * until it is destroyed. Credentials and names are built by CredentialGSSAPI and NameGSSAPI, and
 * each failure reaches the caller through the Error argument.
 */
#include "Authentication/GSS/ProviderGSSAPI.hpp"

#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "BasisClient/System/Environment.hpp"
#include "duz/ext/once_value"
#include "duz/mem_ref"

namespace Authentication {
namespace GSS {

const char* const ProviderGSSAPI::s_DefaultLibrary = "libgssapi_krb5.so.2";
const char* const ProviderGSSAPI::s_LibrarySetting = "KRO_GSSAPI_LIBRARY";

namespace {

// Binds slot to the library's function name; false when the library has
// none, the reason in error.
template <typename Fn>
bool bind(void* library, const char* name, Counted<Fn>& slot, Error& error) {
  // dlsym looks the symbol up in this library's handle only, so a function the library lacks fails
  // here and is not taken from some other loaded library.
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    duz::string text("GSS-API function missing: ", Authentication::getAllocator());
    text.append(name);
    error.assign(nullptr, text.c_str());
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

// The entries of a refusing provider's table: they touch no library.
template <typename... A>
OM_uint32 refusedCall(OM_uint32* minor, A...) {
  return CallCount::refuse(minor);
}

void makeRefusingTable(void* room) {
  GSS_API& t = *::new (room) GSS_API();
// The static_cast to the slot's function type picks the refusedCall instantiation whose parameters
// match that entry, so a slot whose signature does not fit the template fails to compile.
#define F(RET, NAME, PARAMS) t.NAME = static_cast<decltype(t.NAME)::Function>(&refusedCall);
#include "Authentication/GSS/Functions.def"
#undef F
}

// makeRefusingTable builds the table in the room that once_object hands it, and every refusing
// provider copies from this reference.
const GSS_API& refusingTable() { return duz::once_object<GSS_API, &makeRefusingTable>(); }

void releaseBuffer(const GSS_API& api, gss_buffer_desc& buffer) {
  // A buffer the library never filled is skipped, so releasing twice is harmless.
  if (buffer.value == nullptr && buffer.length == 0) return;
  OM_uint32 minor = 0;
  api.gss_release_buffer(&minor, &buffer);
  // Resetting to {0, nullptr} makes a later releaseBuffer on the same buffer a no-op.
  buffer = gss_buffer_desc{0, nullptr};
}

// A copy of a library buffer in the authentication allocator; null and 0
// for an empty one. Raises duz::bad_alloc.
void copyOut(const gss_buffer_desc& token, void*& output, uint32_t& outputLength) {
  output = nullptr;
  outputLength = 0;
  if (token.length == 0 || token.value == nullptr) return;
  output = Authentication::getAllocator().allocate(token.length);
  std::memcpy(output, token.value, token.length);
  outputLength = uint32_t(token.length);
}

// One security context over the library.
class ContextGSSAPI : public Context {
 public:
  ContextGSSAPI(const GSS_API& api, duz::smart_ptr<Name> target, duz::smart_ptr<Credential> credential,
                const Oid& mechanism, OM_uint32 lifetime)
      : m_Api(api),
        m_Credential(credential),
        m_Lifetime(lifetime),
        m_Handle(nullptr),
        m_SourceName(nullptr),
        m_Delegated(nullptr),
        m_Established(false) {
    m_pTargetName = target;
    duz::allocator& a = Authentication::getAllocator();
    // The mechanism is copied into the authentication allocator so the context does not depend on
    // the caller's Oid; an empty copy is later passed to the library as null, leaving the choice
    // of mechanism to the library.
    new (m_pMechanism.mem_ref(), a) Oid(mechanism, a);
  }
  ~ContextGSSAPI() override {
    OM_uint32 minor = 0;
    // The null output token means no deletion token is produced for the peer.
    if (m_Handle != nullptr) m_Api.gss_delete_sec_context(&minor, &m_Handle, nullptr);
    if (m_SourceName != nullptr) m_Api.gss_release_name(&minor, &m_SourceName);
    if (m_Delegated != nullptr) m_Api.gss_release_cred(&minor, &m_Delegated);
  }

  bool initSecContext(const void* input, uint32_t inputLength, void*& output, uint32_t& outputLength,
                      Error& error) override {
    output = nullptr;
    outputLength = 0;
    // m_Handle starts null, so the first call begins a new exchange and later calls continue it
    // through the handle the library updated.
    gss_buffer_desc in{inputLength, const_cast<void*>(input)}, out{0, nullptr};
    // A null credential makes the library use its default initiator credential.
    gss_cred_id_t cred =
        m_Credential.is_valid() ? static_cast<CredentialGSSAPI*>(m_Credential.get())->getHandle() : nullptr;
    OM_uint32 minor = 0, retFlags = 0;
    const OM_uint32 major = m_Api.gss_init_sec_context(
        &minor, cred, &m_Handle, m_pTargetName.is_valid() ? m_pTargetName->getNameHandle() : nullptr,
        m_pMechanism->isEmpty() ? nullptr : m_pMechanism->getOidDescPtr(), m_Flags, m_Lifetime, nullptr, &in, nullptr,
        &out, &retFlags, nullptr);
    return finishStep(major, minor, out, output, outputLength, error);
  }

  bool acceptSecContext(const void* input, uint32_t inputLength, void*& output, uint32_t& outputLength,
                        Error& error) override {
    output = nullptr;
    outputLength = 0;
    gss_buffer_desc in{inputLength, const_cast<void*>(input)}, out{0, nullptr};
    gss_cred_id_t cred =
        m_Credential.is_valid() ? static_cast<CredentialGSSAPI*>(m_Credential.get())->getHandle() : nullptr;
    OM_uint32 minor = 0, retFlags = 0;
    // Handles from an earlier step are released before the library writes new ones into these
    // members, or they would leak on every continued step.
    if (m_SourceName != nullptr) m_Api.gss_release_name(&minor, &m_SourceName);
    if (m_Delegated != nullptr) m_Api.gss_release_cred(&minor, &m_Delegated);
    const OM_uint32 major = m_Api.gss_accept_sec_context(&minor, &m_Handle, cred, &in, nullptr, &m_SourceName, nullptr,
                                                         &out, &retFlags, nullptr, &m_Delegated);
    return finishStep(major, minor, out, output, outputLength, error);
  }

  bool isEstablished(Error&) override { return m_Established; }

  duz::smart_ptr<Name> getSrcName(Error& error) override {
    duz::smart_ptr<Name> name;
    // The source name is only meaningful after the final step, so any earlier request fails with a
    // fixed text rather than a GSS status.
    if (!m_Established || m_SourceName == nullptr) {
      error.assign(m_pMechanism.get(), "No context has been established");
      return name;
    }
    gss_buffer_desc text{0, nullptr};
    gss_OID type = nullptr;
    OM_uint32 minor = 0;
    const OM_uint32 major = m_Api.gss_display_name(&minor, m_SourceName, &text, &type);
    if (major != GSS_S_COMPLETE) {
      error.assign(m_pMechanism.get(), major, minor);
      return name;
    }
    // Name and type come from the display form, so the result carries no library handle of its
    // own.
    new (name.mem_ref(), Authentication::getAllocator()) TypedName(text, type);
    // The display buffer is released only after TypedName has been built from it.
    releaseBuffer(m_Api, text);
    return name;
  }

 private:
  // A name of text and type without handle.
  class TypedName : public Name {
   public:
    TypedName(const gss_buffer_desc& text, gss_OID type) : Name(text.value, unsigned(text.length)) {
      // A library that reports no name type leaves m_NameTypeOid as Name's constructor set it.
      if (type != nullptr) copyOid(m_NameTypeOid, type->elements, type->length);
    }
  };

  bool finishStep(OM_uint32 major, OM_uint32 minor, gss_buffer_desc& out, void*& output, uint32_t& outputLength,
                  Error& error) {
    // GSS_S_COMPLETE is 0 and GSS_S_CONTINUE_NEEDED is 1, so any routine error or any other
    // supplementary bit gives a larger value: for example 0x10000 (bad mechanism) fails, while 1
    // succeeds with a further token pending.
    if (major > GSS_S_CONTINUE_NEEDED) {
      releaseBuffer(m_Api, out);
      error.assign(m_pMechanism.get(), major, minor);
      return false;
    }
    // copyOut may raise, and the library buffer must still be released before the exception
    // leaves.
    try {
      copyOut(out, output, outputLength);
    } catch (...) {
      releaseBuffer(m_Api, out);
      throw;
    }
    releaseBuffer(m_Api, out);
    m_Established = major == GSS_S_COMPLETE;
    // A continued step keeps the mechanism in error so a caller can display the status, while a
    // completed one records no mechanism.
    error.assign(major == GSS_S_COMPLETE ? nullptr : m_pMechanism.get(), major, minor);
    return true;
  }

  const GSS_API m_Api;  // a copy: the context may outlive a test's provider
  duz::smart_ptr<Credential> m_Credential;
  OM_uint32 m_Lifetime;
  gss_ctx_id_t m_Handle;
  gss_name_t m_SourceName;
  gss_cred_id_t m_Delegated;
  bool m_Established;
};

// This host's canonical name, or "localhost" when it has none.
void canonicalHostname(duz::string& out) {
  char host[256] = {0};
  // Passing one byte less than the buffer keeps a terminating zero even when a long name is
  // truncated.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    out.assign("localhost");
    return;
  }
  out.assign(host);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* info = nullptr;
  // AI_CANONNAME asks the resolver for the canonical name; when lookup fails or gives none, the
  // gethostname result already in out stays.
  if (::getaddrinfo(host, nullptr, &hints, &info) == 0 && info != nullptr) {
    if (info->ai_canonname != nullptr && info->ai_canonname[0] != '\0') out.assign(info->ai_canonname);
    ::freeaddrinfo(info);
  }
}

}  // namespace

ProviderGSSAPI::ProviderGSSAPI(void* library, const GSS_API& table) : m_Library(library), m_Api(table) {
  OM_uint32 minor = 0;
  gss_OID_set mechs = nullptr;
  // The mechanism list is read once here; when the call fails m_Mechanisms stays null and
  // getProvidedMechanisms reports none.
  if (m_Api.gss_indicate_mechs(&minor, &mechs) == GSS_S_COMPLETE) {
    m_Mechanisms = Oid::createSet(mechs, Authentication::getAllocator());
    // Oid::createSet copies the entries, so the library's set can be released at once.
    m_Api.gss_release_oid_set(&minor, &mechs);
  }
}

ProviderGSSAPI::~ProviderGSSAPI() {
  m_Mechanisms.reset();
  // A provider made from a table alone has no library handle, so nothing is closed.
  if (m_Library != nullptr) ::dlclose(m_Library);
}

duz::smart_ptr<Provider> ProviderGSSAPI::create(const char* libraryName, Error& error) {
  duz::smart_ptr<Provider> provider;
  // RTLD_NOW resolves all of the library's symbols at open time, so an unresolvable library fails
  // here instead of on a later call.
  void* library = ::dlopen(libraryName, RTLD_NOW);
  if (library == nullptr) {
    const char* why = ::dlerror();
    error.assign(nullptr, why != nullptr ? why : "the GSS-API library cannot be opened");
    return provider;
  }
  GSS_API table;
  // The && chain stops at the first function that cannot be bound, so error names that one
  // function and no later binding is tried.
  const bool bound = true
#define F(RET, NAME, PARAMS) &&bind(library, #NAME, table.NAME, error)
#include "Authentication/GSS/Functions.def"
#undef F
      ;
  if (!bound) {
    ::dlclose(library);
    return provider;
  }
  // Ownership of the library handle passes to the provider only once it is built; if construction
  // raises, the handle is closed here.
  try {
    new (provider.mem_ref(), Authentication::getAllocator()) ProviderGSSAPI(library, table);
  } catch (...) {
    ::dlclose(library);
    throw;
  }
  return provider;
}

duz::smart_ptr<Provider> ProviderGSSAPI::create(const GSS_API& table) {
  duz::smart_ptr<Provider> provider;
  // No library handle is kept, so the caller's table must hold functions that stay valid for the
  // provider's life.
  new (provider.mem_ref(), Authentication::getAllocator()) ProviderGSSAPI(nullptr, table);
  return provider;
}

duz::smart_ptr<Provider> ProviderGSSAPI::createRefused() {
  duz::allocator& a = Authentication::getAllocator();
  // The constructor's gss_indicate_mechs goes through the refusing table, and whatever it produced
  // is replaced below.
  duz::smart_ptr<Provider> provider = create(refusingTable());
  OidList offered = Oid::createSet(a);
  // Kerberos and SPNEGO are listed so callers still see mechanisms, though every call on them is
  // refused; when memory runs out the list is null.
  if (offered.is_valid()) {
    offered->push_back(Oid(OID_KRB5, a));
    offered->push_back(Oid(OID_SPNEGO, a));
  }
  static_cast<ProviderGSSAPI*>(provider.get())->m_Mechanisms = offered;
  return provider;
}

duz::smart_ptr<Provider> Provider::createDefaultProvider(Error& error) {
  if (CallCount::refused()) return ProviderGSSAPI::createRefused();
  const char* name = System::Environment::getenv(ProviderGSSAPI::s_LibrarySetting, nullptr);
  // An empty setting counts as unset, so the default library is opened.
  if (name == nullptr || *name == '\0') name = ProviderGSSAPI::s_DefaultLibrary;
  return ProviderGSSAPI::create(name, error);
}

OidList ProviderGSSAPI::getProvidedMechanisms() { return m_Mechanisms; }

duz::smart_ptr<Name> ProviderGSSAPI::createNameFromServicePrincipalName(const duz::string& spn, const Oid& type,
                                                                        const Oid& mechanism, Error& error) {
  duz::smart_ptr<Name> name;
  new (name.mem_ref(), Authentication::getAllocator()) NameGSSAPI(spn.c_str(), type, mechanism, error);
  // A failed import leaves the name without a handle; the empty pointer is returned with error as
  // NameGSSAPI left it.
  if (name->getNameHandle() == nullptr) name.reset();
  return name;
}

bool ProviderGSSAPI::getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32& usage, Error& error,
                                                         duz::string& servicePrincipalName,
                                                         duz::smart_ptr<Oid>& nameType) {
  duz::allocator& a = Authentication::getAllocator();
  if (!mechanisms.is_valid() || mechanisms->empty()) return false;
  // An initiator takes its name from its default credential, not from the host name.
  if (usage == OM_uint32(GSS_C_INITIATE))
    return defaultInitiatorName(mechanisms, error, servicePrincipalName, nameType);
  const Oid& mechanism = mechanisms->front();
  duz::string host(a);
  // The manager's first host name wins; only when it has none, or that one is empty, is the host's
  // canonical name looked up.
  HostnameList hosts = Manager::getInstance()->getHostnames();
  if (hosts.is_valid() && !hosts->empty() && !hosts->front().empty())
    host.assign(hosts->front());
  else
    canonicalHostname(host);
  // The host-based service form is "service@host": host "db1" gives "host@db1", which the
  // mechanism then canonicalizes into its own principal form.
  duz::string service("host@", a);
  service.append(host);
  const Oid hostbased(OID_HOSTBASED, a);
  NameGSSAPI imported(service.c_str(), hostbased, mechanism, error);
  if (imported.getNameHandle() == nullptr) return false;
  OM_uint32 minor = 0;
  gss_name_t canonical = nullptr;
  // Canonicalizing for the first mechanism gives a mechanism name whose display text is that
  // mechanism's principal.
  OM_uint32 major =
      m_Api.gss_canonicalize_name(&minor, imported.getNameHandle(), mechanism.getOidDescPtr(), &canonical);
  if (major != GSS_S_COMPLETE) {
    error.assign(&mechanism, major, minor);
    return false;
  }
  gss_buffer_desc text{0, nullptr};
  gss_OID type = nullptr;
  major = m_Api.gss_display_name(&minor, canonical, &text, &type);
  if (major == GSS_S_COMPLETE) {
    servicePrincipalName.assign(static_cast<const char*>(text.value), text.length);
    // nameType is cleared first, so it stays empty when the library reports no type.
    nameType.reset();
    if (type != nullptr) new (nameType.mem_ref(), a) Oid(*type, a);
    releaseBuffer(m_Api, text);
    error.assign(nullptr, GSS_S_COMPLETE, 0);
  } else {
    error.assign(&mechanism, major, minor);
  }
  // The canonical name is released on both the success and the failure path of gss_display_name.
  OM_uint32 ignored = 0;
  m_Api.gss_release_name(&ignored, &canonical);
  return major == GSS_S_COMPLETE;
}

bool ProviderGSSAPI::defaultInitiatorName(OidList mechanisms, Error& error, duz::string& principalName,
                                          duz::smart_ptr<Oid>& nameType) {
  duz::allocator& a = Authentication::getAllocator();
  duz::smart_ptr<Name> anyName;
  // A default-constructed Name asks for the default credential, lifetime -1, and that credential's
  // name becomes the initiator's principal.
  new (anyName.mem_ref(), a) Name();
  const OM_uint32 initiate = GSS_C_INITIATE;
  duz::smart_ptr<Credential> credential = createCredential(anyName, -1, mechanisms, initiate, error);
  if (!credential.is_valid()) return false;
  duz::smart_ptr<Name> name = credential->getName(error);
  if (!name.is_valid()) return false;
  name->toString(principalName);
  name->getNameType(nameType);
  // A credential whose name prints as empty counts as not found.
  return !principalName.empty();
}

duz::smart_ptr<Credential> ProviderGSSAPI::createCredential(duz::smart_ptr<Name> targetName, int lifetime,
                                                            OidList mechanisms, const OM_uint32& usage, Error& error) {
  duz::smart_ptr<Credential> credential;
  new (credential.mem_ref(), Authentication::getAllocator())
      CredentialGSSAPI(targetName, lifetime, mechanisms, usage, error);
  // Success is judged only by the major status the constructor left in error, so it must set
  // GSS_S_COMPLETE when it succeeds.
  if (error.getMajor() != GSS_S_COMPLETE) credential.reset();
  return credential;
}

duz::smart_ptr<Credential> ProviderGSSAPI::createDelegateCredentialForUser(duz::smart_ptr<Name> userName, int lifetime,
                                                                           OidList mechanisms, const OM_uint32& usage,
                                                                           Error& error) {
  duz::allocator& a = Authentication::getAllocator();
  duz::smart_ptr<Name> ownName;
  new (ownName.mem_ref(), a) Name();
  const OM_uint32 both = GSS_C_BOTH;
  // A credential for this process's own default name, usable both to initiate and to accept, is
  // the base from which the user's credentials are made.
  duz::smart_ptr<Credential> service = createCredential(ownName, lifetime, mechanisms, both, error);
  if (!service.is_valid()) return service;
  duz::smart_ptr<Credential> user;
  // The second credential is made from the service credential and the user's name; any failure
  // ends with an empty result and that step's status in error.
  new (user.mem_ref(), a) CredentialGSSAPI(service, userName, lifetime, mechanisms, usage, error);
  if (error.getMajor() != GSS_S_COMPLETE) return duz::smart_ptr<Credential>();
  duz::smart_ptr<Credential> delegated;
  // The third credential, made from the service credential and the user credential, is the one
  // returned.
  new (delegated.mem_ref(), a) CredentialGSSAPI(service, user, lifetime, mechanisms, usage, error);
  if (error.getMajor() != GSS_S_COMPLETE) delegated.reset();
  return delegated;
}

duz::smart_ptr<Credential> ProviderGSSAPI::setDelegatedCredential(duz::string& token, OidList mechanisms,
                                                                  const OM_uint32& usage, Error& error) {
  duz::smart_ptr<Credential> credential;
  // A lifetime of -1 is passed, the value this file also uses for the default initiator
  // credential.
  new (credential.mem_ref(), Authentication::getAllocator()) CredentialGSSAPI(token, -1, mechanisms, usage, error);
  if (error.getMajor() != GSS_S_COMPLETE) credential.reset();
  return credential;
}

duz::smart_ptr<Context> ProviderGSSAPI::createInitiatorContext(duz::smart_ptr<Name> targetName, const Oid& mechanism,
                                                               int lifetime, Error& error) {
  duz::smart_ptr<Context> context;
  if (!targetName.is_valid()) {
    error.assign(&mechanism, "Invalid name for context.");
    return context;
  }
  // The thread's delegated credential, when it has one, initiates in place
  // of the default credential (a client given an exported credential, a
  // server acting for a user).
  new (context.mem_ref(), Authentication::getAllocator()) ContextGSSAPI(
      m_Api, targetName, Manager::getInstance()->getDelegatedCredential(), mechanism, OM_uint32(lifetime));
  return context;
}

duz::smart_ptr<Context> ProviderGSSAPI::createAcceptorContext(duz::smart_ptr<Credential> credential,
                                                              const Oid& mechanism, Error& /*error*/) {
  duz::smart_ptr<Context> context;
  // An acceptor has no target name and lifetime 0; error is never set because construction here
  // cannot fail except by raising.
  new (context.mem_ref(), Authentication::getAllocator())
      ContextGSSAPI(m_Api, duz::smart_ptr<Name>(), credential, mechanism, 0);
  return context;
}

void ProviderGSSAPI::displayStatus(const Oid* mechanism, OM_uint32 status, int type, duz::string& out) {
  duz::string text(Authentication::getAllocator());
  // The message context starts at 0 and the library sets it back to 0 after the last message; for
  // two messages "A" and "B" the text becomes "A; B".
  OM_uint32 context = 0;
  // A status may have several messages; they are joined with "; ". The
  // bound on the loop guards against a library that never ends it.
  for (int i = 0; i < 16; ++i) {
    OM_uint32 minor = 0;
    gss_buffer_desc message{0, nullptr};
    const OM_uint32 major = m_Api.gss_display_status(
        &minor, status, type, mechanism != nullptr && !mechanism->isEmpty() ? mechanism->getOidDescPtr() : nullptr,
        &context, &message);
    if (major != GSS_S_COMPLETE) break;
    if (!text.empty() && message.length != 0) text.append("; ");
    if (message.value != nullptr) text.append(static_cast<const char*>(message.value), message.length);
    releaseBuffer(m_Api, message);
    if (context == 0) break;
  }
  // out keeps its previous text when the library gave no message at all.
  if (!text.empty()) out.assign(text);
}

void ProviderGSSAPI::displayMajorStatus(const Oid* mechanism, OM_uint32 major, duz::string& out) {
  displayStatus(mechanism, major, GSS_C_GSS_CODE, out);
}

void ProviderGSSAPI::displayMinorStatus(const Oid* mechanism, OM_uint32 minor, duz::string& out) {
  displayStatus(mechanism, minor, GSS_C_MECH_CODE, out);
}

void ProviderGSSAPI::printOIDDesc(const gss_OID_desc* oid, duz::string& out) {
  out.clear();
  out.append("{");
  // A null, zero-length or element-less identifier prints as "{}"; otherwise the dotted form, then
  // a space and the table name when one matches, as "{1.3.6.1.5.5.2 name}".
  if (oid != nullptr && oid->length != 0 && oid->elements != nullptr) {
    // The copy and text use out's allocator.
    Oid copy(*oid, out.get_allocator());
    duz::string text(out.get_allocator());
    copy.toASN1(text);
    out.append(text);
    text.clear();
    copy.toName(text);
    if (!text.empty()) {
      out.append(" ");
      out.append(text);
    }
  }
  out.append("}");
}

void ProviderGSSAPI::printOIDSetDesc(const gss_OID_set_desc* set, duz::string& out) {
  out.clear();
  out.append("[");
  // A null set prints as "[]"; entries are separated by single spaces, as "[{…} {…}]".
  if (set != nullptr) {
    duz::string one(out.get_allocator());
    for (size_t i = 0; i < set->count; ++i) {
      if (i != 0) out.append(" ");
      printOIDDesc(&set->elements[i], one);
      out.append(one);
    }
  }
  out.append("]");
}

}  // namespace GSS
}  // namespace Authentication
