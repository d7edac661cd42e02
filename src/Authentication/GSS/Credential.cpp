/*
 * Makes GSS-API credentials in four ways: acquiring one for a name, impersonating a user with a
 * service credential and checking the name returned, taking a delegated credential from a local
 * context exchange between a user credential and a service credential, and importing one from a
 * base-16 token. It also exports, names and releases credentials and converts to and from base-16
 * text. Every library call goes through the call interface of the provider held by the Manager
 * singleton, fetched again at each use. A missing provider is reported as "No GSS provider.".
 * Failures are written into the Error argument rather than thrown; reportedMechanism and
 * allocation can still raise.
 */
#include "Authentication/GSS/Credential.hpp"

#include <string.h>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/ProviderGSSAPI.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"
#include "duz/vector"

namespace Authentication {
namespace GSS {

namespace {

// Indexed by a 4-bit value to give its upper-case hex digit.
const char HEXCHARS[] = "0123456789ABCDEF";
// Steps of the exchange of form 3 before it is given up.
const int MaxDelegationSteps = 32;

duz::smart_ptr<Provider> provider() { return Manager::getInstance()->getProvider(); }

// Null when the Manager has no provider.
const GSS_API* callInterface() {
  duz::smart_ptr<Provider> p = provider();
  return p.is_valid() ? p->getCallInterface() : nullptr;
}

// The mechanism a failure names: the list's first; an empty (or null) list
// raises duz::out_of_range (index 0, size 0).
const Oid& reportedMechanism(const OidList& list) {
  // The list pointer itself may be null, so it is checked before at(0) is reached.
  if (!list.is_valid()) duz::impl::throwVectorIndex(0, 0, __builtin_return_address(0));
  return list->at(0);
}

// Whether a statement whose threshold is "level above n" is written.
bool traceAbove(int n) { return TRACE_AUTHENTICATION.m_Topic.getActiveLevel() > n; }

// Overwrites the bytes of a string this layer owns alone, then frees them.
void wipe(duz::string& s) {
  // The bytes are zeroed while the string still owns them, before clear(true).
  if (!s.empty()) explicit_bzero(&s.elem(0), s.size());
  s.clear(true);
}

void releaseBuffer(const GSS_API& api, gss_buffer_desc& buffer) {
  // The descriptor is zeroed after release, so the repeated calls in the delegation loop release
  // each token once.
  if (buffer.value == nullptr && buffer.length == 0) return;
  OM_uint32 minor = 0;
  api.gss_release_buffer(&minor, &buffer);
  buffer = gss_buffer_desc{0, nullptr};
}

void deleteContext(const GSS_API& api, gss_ctx_id_t& context) {
  // As with releaseBuffer, resetting the handle makes a second call do nothing.
  if (context == nullptr) return;
  OM_uint32 minor = 0;
  api.gss_delete_sec_context(&minor, &context, nullptr);
  context = nullptr;
}

void releaseName(const GSS_API& api, gss_name_t& name) {
  if (name == nullptr) return;
  OM_uint32 minor = 0;
  api.gss_release_name(&minor, &name);
  name = nullptr;
}

const char* statusWord(OM_uint32 status) {
  // Any status other than COMPLETE and CONTINUE_NEEDED prints as ERROR.
  return status == GSS_S_COMPLETE ? "COMPLETE" : status == GSS_S_CONTINUE_NEEDED ? "CONTINUE" : "ERROR";
}

// Text and type of a name for the traces.
struct NameTexts {
  explicit NameTexts(duz::allocator& a) : text(a), type(a) {}
  // A name without a type gives printOIDDesc a null OID.
  void take(Name& name) {
    name.toString(text);
    duz::smart_ptr<Oid> oid;
    name.getNameType(oid);
    ProviderGSSAPI::printOIDDesc(oid.is_valid() ? oid->getOidDescPtr() : nullptr, type);
  }
  duz::string text;
  duz::string type;
};

// Returns out so the text can be used inside one stream expression.
duz::string& oidText(const gss_OID_desc* oid, duz::string& out) {
  ProviderGSSAPI::printOIDDesc(oid, out);
  return out;
}

}  // namespace

// ---- form 1 -----------------------------------------------------------------

CredentialGSSAPI::CredentialGSSAPI(duz::smart_ptr<Name> targetName, int lifetime, OidList pMechOidSet,
                                   const OM_uint32& usage, Error& gssError)
    : m_CredentialHandle(nullptr) {
  duz::allocator& a = Authentication::getAllocator();
  // The temporary mechanism set is built before the provider check. It stays alive through the
  // gss_acquire_cred call that reads it.
  duz::smart_ptr<GssMechSet> tmp = Oid::createTmpMechSet(pMechOidSet, a);
  const GSS_API* api = callInterface();
  if (api == nullptr) {
    gssError.assign(nullptr, "No GSS provider.");
    return;
  }
  if (!targetName.is_valid()) {
    // Even this error path calls reportedMechanism, so an empty mechanism list raises here.
    gssError.assign(&reportedMechanism(pMechOidSet), "Invalid name for credential.");
    return;
  }
  OM_uint32 minor = 0;
  const OM_uint32 major = api->gss_acquire_cred(&minor, targetName->getNameHandle(), OM_uint32(lifetime),
                                                tmp.is_valid() ? tmp->getMechSet() : nullptr, gss_cred_usage_t(usage),
                                                &m_CredentialHandle, nullptr, nullptr);
  // Only a full success clears the error. The actual mechanisms and time are not asked for.
  if (major != GSS_S_COMPLETE)
    gssError.assign(&reportedMechanism(pMechOidSet), major, minor);
  else
    gssError.assign(nullptr, GSS_S_COMPLETE, 0);
}

// ---- form 2 -----------------------------------------------------------------

CredentialGSSAPI::CredentialGSSAPI(duz::smart_ptr<Credential> impersonatorCredential, duz::smart_ptr<Name> userName,
                                   int lifetime, OidList pMechOidSet, const OM_uint32& usage, Error& gssError)
    : m_CredentialHandle(nullptr) {
  duz::allocator& a = Authentication::getAllocator();
  duz::smart_ptr<GssMechSet> tmp = Oid::createTmpMechSet(pMechOidSet, a);
  gss_OID_set set = tmp.is_valid() ? tmp->getMechSet() : nullptr;
  const GSS_API* api = callInterface();
  if (api == nullptr) {
    gssError.assign(nullptr, "No GSS provider.");
    return;
  }
  CredentialGSSAPI* service = static_cast<CredentialGSSAPI*>(impersonatorCredential.get());
  // The service credential must hold a library handle, not just exist.
  if (service == nullptr || service->m_CredentialHandle == nullptr) {
    gssError.assign(&reportedMechanism(pMechOidSet), "Invalid service credential");
    return;
  }
  if (!userName.is_valid()) {
    gssError.assign(&reportedMechanism(pMechOidSet), "Invalid name for credential.");
    return;
  }
  OM_uint32 minor = 0;
  OM_uint32 major = api->gss_acquire_cred_impersonate_name(
      &minor, service->m_CredentialHandle, userName->getNameHandle(), OM_uint32(lifetime), set, gss_cred_usage_t(usage),
      &m_CredentialHandle, nullptr, nullptr);
  if (major != GSS_S_COMPLETE) {
    gssError.assign(&reportedMechanism(pMechOidSet), major, minor);
    return;
  }
  // Above level 4 only; the mechanism set text is made only when it will be written.
  if (traceAbove(4)) {
    duz::string text(a);
    ProviderGSSAPI::printOIDSetDesc(set, text);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Impersonate called with mechset " << text.c_str() << " usage:" << (unsigned long)usage);
  }
  gss_name_t inquired = nullptr;
  gss_cred_usage_t inquiredUsage = 0;
  // The credential's own name is asked for so it can be compared with the user that was requested.
  major = api->gss_inquire_cred(&minor, m_CredentialHandle, &inquired, nullptr, &inquiredUsage, nullptr);
  if (major != GSS_S_COMPLETE) {
    gssError.assign(&reportedMechanism(pMechOidSet), major, minor);
    return;
  }
  int equal = 0;
  major = api->gss_compare_name(&minor, userName->getNameHandle(), inquired, &equal);
  // Released before major is looked at, so neither result leaks the inquired name.
  releaseName(*api, inquired);
  // On a mismatch the acquired handle stays in m_CredentialHandle and the destructor releases it.
  if (major != GSS_S_COMPLETE)
    gssError.assign(&reportedMechanism(pMechOidSet), major, minor);
  else if (equal)
    gssError.assign(nullptr, GSS_S_COMPLETE, 0);
  else
    gssError.assign(&reportedMechanism(pMechOidSet),
                    "Returned credential name mismatch. S4U extension may be missing on KDC.");
}

// ---- form 3 -----------------------------------------------------------------

CredentialGSSAPI::CredentialGSSAPI(duz::smart_ptr<Credential> impersonatorCredential,
                                   duz::smart_ptr<Credential> userCredential, int /*lifetime*/, OidList pMechOidSet,
                                   const OM_uint32& /*usage*/, Error& gssError)
    : m_CredentialHandle(nullptr) {
  duz::allocator& a = Authentication::getAllocator();
  duz::smart_ptr<GssMechSet> tmp = Oid::createTmpMechSet(pMechOidSet, a);
  const GSS_API* api = callInterface();
  if (api == nullptr) {
    gssError.assign(nullptr, "No GSS provider.");
    return;
  }
  CredentialGSSAPI* service = static_cast<CredentialGSSAPI*>(impersonatorCredential.get());
  CredentialGSSAPI* user = static_cast<CredentialGSSAPI*>(userCredential.get());
  if (service == nullptr || service->m_CredentialHandle == nullptr) {
    gssError.assign(&reportedMechanism(pMechOidSet), "Invalid service credential");
    return;
  }
  if (user == nullptr || user->m_CredentialHandle == nullptr) {
    gssError.assign(&reportedMechanism(pMechOidSet), "Invalid user credential");
    return;
  }
  // lifetime and usage are not used by this form.
  delegate(*api, impersonatorCredential, userCredential, pMechOidSet, tmp.is_valid() ? tmp->getMechSet() : nullptr,
           gssError);
}

void CredentialGSSAPI::delegate(const GSS_API& api, duz::smart_ptr<Credential>& impersonatorCredential,
                                duz::smart_ptr<Credential>& userCredential, OidList& list, gss_OID_set set,
                                Error& gssError) {
  duz::allocator& a = Authentication::getAllocator();
  NameTexts service(a), user(a);
  // getName writes gssError itself; an early return leaves that error in place.
  duz::smart_ptr<Name> impersonatorName = impersonatorCredential->getName(gssError);
  if (gssError.getMajor() != GSS_S_COMPLETE || !impersonatorName.is_valid()) return;
  service.take(*impersonatorName);
  duz::smart_ptr<Name> userName = userCredential->getName(gssError);
  if (gssError.getMajor() != GSS_S_COMPLETE || !userName.is_valid()) return;
  user.take(*userName);

  const gss_cred_id_t initiatorCred = static_cast<CredentialGSSAPI*>(userCredential.get())->m_CredentialHandle;
  const gss_cred_id_t acceptorCred = static_cast<CredentialGSSAPI*>(impersonatorCredential.get())->m_CredentialHandle;
  const Oid& reported = reportedMechanism(list);
  // With no set, or an empty one, a null mechanism asks the library for its default.
  gss_OID firstMech = set != nullptr && set->count != 0 ? &set->elements[0] : nullptr;
  gss_ctx_id_t initCtx = nullptr, acceptCtx = nullptr;
  gss_buffer_desc initToken{0, nullptr}, acceptToken{0, nullptr};
  gss_name_t sourceName = nullptr;
  // In and out: the accept call replaces it with the mechanism it used.
  gss_OID acceptMech = firstMech;
  gss_OID actualMech = nullptr;
  OM_uint32 initStatus = GSS_S_CONTINUE_NEEDED, acceptStatus = GSS_S_CONTINUE_NEEDED;
  OM_uint32 initMinor = 0, acceptMinor = 0, retFlags = 0;
  int steps = 0;
  // Decided once, so a level change during the exchange cannot leave the step traces half made.
  const bool traceSteps = traceAbove(6);
  duz::string setText(a), mechText(a), actualText(a);
  if (traceSteps) {
    ProviderGSSAPI::printOIDSetDesc(set, setText);
    ProviderGSSAPI::printOIDDesc(firstMech, mechText);
  }

  // One round: init consumes the last accept token (none at first) and makes initToken. Accept
  // consumes initToken, makes acceptToken and, once it completes, the delegated credential in
  // m_CredentialHandle.
  for (;;) {
    // The previous init token is released only now, after accept has read it.
    releaseBuffer(api, initToken);
    initStatus = api.gss_init_sec_context(&initMinor, initiatorCred, &initCtx, impersonatorName->getNameHandle(),
                                          firstMech, GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG, GSS_C_INDEFINITE, nullptr,
                                          &acceptToken, &actualMech, &initToken, &retFlags, nullptr);
    if (traceSteps) {
      duz::ostringstream flags(a);
      conv_bin(retFlags, flags);
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                     "Init sec context called for user UPN "
                         << user.text.c_str() << " type " << user.type.c_str() << "and with target SPN "
                         << service.text.c_str() << " type " << service.type.c_str() << " with mech "
                         << mechText.c_str() << " from mech set " << setText.c_str() << " and had as return "
                         << statusWord(initStatus) << " provided mech " << oidText(actualMech, actualText).c_str()
                         << " ret flags " << flags.c_str());
    }
    // Ends when the acceptor has already completed (init has just read its last token), or when
    // init returns any status above CONTINUE_NEEDED.
    if (acceptStatus == GSS_S_COMPLETE || initStatus > GSS_S_CONTINUE_NEEDED) break;
    // The accept token is released after init consumed it and before accept writes a new one.
    releaseBuffer(api, acceptToken);
    acceptStatus = api.gss_accept_sec_context(&acceptMinor, &acceptCtx, acceptorCred, &initToken, nullptr, &sourceName,
                                              &acceptMech, &acceptToken, &retFlags, nullptr, &m_CredentialHandle);
    if (traceSteps) {
      duz::ostringstream flags(a);
      conv_bin(retFlags, flags);
      duz::string sourceText(a), sourceType(a), acceptText(a);
      gss_buffer_desc display{0, nullptr};
      gss_OID displayType = nullptr;
      OM_uint32 minor = 0;
      // A result of 0 is GSS_S_COMPLETE. The display buffer is released only on that path, where
      // it was filled.
      if (sourceName != nullptr && api.gss_display_name(&minor, sourceName, &display, &displayType) == 0) {
        Name(display.value, unsigned(display.length)).toString(sourceText);
        ProviderGSSAPI::printOIDDesc(displayType, sourceType);
        releaseBuffer(api, display);
      } else {
        sourceText.assign("No source");
      }
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                     "Accept sec context called for SPN "
                         << service.text.c_str() << " type " << service.type.c_str() << " with target mech (in/out) "
                         << oidText(acceptMech, acceptText).c_str() << " from mech set " << setText.c_str()
                         << " with return " << statusWord(acceptStatus) << " source name " << sourceText.c_str()
                         << " type " << sourceType.c_str() << " ret flags " << flags.c_str());
    }
    // Also ends when init completed but accept still wants more. The acceptor's CONTINUE_NEEDED
    // status is then what gets reported.
    if (initStatus == GSS_S_COMPLETE || acceptStatus > GSS_S_CONTINUE_NEEDED) break;
    // After 32 rounds the init side's status is set to CONTINUE_NEEDED, so the error names the
    // initiator, with CONTINUE_NEEDED and its last minor status.
    if (++steps == MaxDelegationSteps) {
      initStatus = GSS_S_CONTINUE_NEEDED;
      break;
    }
  }
  // Both tokens are released on every way out of the loop.
  releaseBuffer(api, initToken);
  releaseBuffer(api, acceptToken);
  // Whatever side did not complete is deleted too: nothing outlives the
  // exchange.
  releaseName(api, sourceName);
  deleteContext(api, initCtx);
  deleteContext(api, acceptCtx);

  // Success needs both sides complete and a credential delegated by the acceptor. Otherwise the
  // error is "Delegation not allowed." and the likely causes are traced.
  if (initStatus == GSS_S_COMPLETE && acceptStatus == GSS_S_COMPLETE) {
    if (m_CredentialHandle != nullptr) {
      gssError.assign(nullptr, GSS_S_COMPLETE, 0);
      return;
    }
    gssError.assign(&reported, "Delegation not allowed.");
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error, "No delegated credential returned. Verify that:");
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error,
                   " - The TGT for the impersonating service is forwardable");
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error,
                   " - The T2A4D flag set on the impersonating service's UAC");
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error,
                   " - The user is not marked as sensitive and cannot be delegated to");
  } else if (initStatus != GSS_S_COMPLETE) {
    // The initiator's failure is reported ahead of the acceptor's.
    gssError.assign(&reported, initStatus, initMinor);
  } else {
    gssError.assign(&reported, acceptStatus, acceptMinor);
  }
}

// ---- form 4 -----------------------------------------------------------------

CredentialGSSAPI::CredentialGSSAPI(duz::string& token, int /*lifetime*/, OidList pMechOidSet,
                                   const OM_uint32& /*usage*/, Error& gssError)
    : m_CredentialHandle(nullptr) {
  duz::allocator& a = Authentication::getAllocator();
  const GSS_API* api = callInterface();
  if (api == nullptr) {
    gssError.assign(nullptr, "No GSS provider.");
    return;
  }
  duz::string decoded(a);
  // On failure decoded may hold some bytes already, so it is wiped too.
  if (!decodeBase16(token, decoded)) {
    wipe(decoded);
    gssError.assign(nullptr, "Bad token");
    return;
  }
  // The bytes are a credential: the trace gives their count only.
  if (traceAbove(4))
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Imported credential buffer size: " << (unsigned long)decoded.size());
  if (traceAbove(6))
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Imported credential buffer: " << (unsigned long)decoded.size() << " bytes, not shown");
  // The descriptor points into decoded's storage, which must stay unchanged until the import
  // returns.
  gss_buffer_desc buffer{decoded.size(), const_cast<char*>(decoded.data())};
  OM_uint32 minor = 0;
  const OM_uint32 major = api->gss_import_cred(&minor, &buffer, &m_CredentialHandle);
  // Wiped on both results, right after the library has read it.
  wipe(decoded);
  if (major != GSS_S_COMPLETE)
    gssError.assign(&reportedMechanism(pMechOidSet), major, minor);
  else
    gssError.assign(nullptr, GSS_S_COMPLETE, 0);
}

CredentialGSSAPI::~CredentialGSSAPI() {
  if (m_CredentialHandle == nullptr) return;
  // Without a provider the handle is dropped without a library call.
  if (const GSS_API* api = callInterface()) {
    OM_uint32 minor = 0;
    api->gss_release_cred(&minor, &m_CredentialHandle);
  }
  m_CredentialHandle = nullptr;
}

// Any failure returns an empty pointer: no provider, no memory, or a name with no library handle.
// Construction of the name writes gssError, which callers check along with the pointer.
duz::smart_ptr<Name> CredentialGSSAPI::getName(Error& gssError) {
  duz::smart_ptr<Name> name;
  if (!provider().is_valid()) return name;
  try {
    new (name.mem_ref(), Authentication::getAllocator()) NameGSSAPI(m_CredentialHandle, gssError);
  } catch (duz::bad_alloc&) {
    return duz::smart_ptr<Name>();
  }
  if (name->getNameHandle() == nullptr) name.reset();
  return name;
}

void CredentialGSSAPI::exportCredential(duz::string& credStr, Error& gssError) {
  duz::smart_ptr<Provider> p = provider();
  const GSS_API* api = p.is_valid() ? p->getCallInterface() : nullptr;
  if (api == nullptr) {
    gssError.assign(nullptr, "No GSS provider.");
    return;
  }
  gss_buffer_desc token{0, nullptr};
  OM_uint32 minor = 0;
  const OM_uint32 major = api->gss_export_cred(&minor, m_CredentialHandle, &token);
  if (major != GSS_S_COMPLETE) {
    // This error names the first of the provider's mechanisms, since no list is passed in.
    gssError.assign(&reportedMechanism(p->getProvidedMechanisms()), major, minor);
    return;
  }
  if (traceAbove(4))
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Exported credential buffer size: " << (unsigned long)token.length);
  if (traceAbove(6))
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Exported credential buffer: " << (unsigned long)token.length << " bytes, not shown");
  // The exported bytes are zeroed before release on both paths, the throwing one included.
  try {
    encodeBase16(credStr, static_cast<const unsigned char*>(token.value), token.length);
  } catch (...) {
    if (token.value != nullptr) explicit_bzero(token.value, token.length);
    releaseBuffer(*api, token);
    throw;
  }
  if (token.value != nullptr) explicit_bzero(token.value, token.length);
  releaseBuffer(*api, token);
  gssError.assign(nullptr, GSS_S_COMPLETE, 0);
}

// ---- text form --------------------------------------------------------------

void CredentialGSSAPI::encodeBase16(duz::string& output, const unsigned char* input, size_t inputLength) {
  // Replaces what output held. One byte gives two upper-case digits, high nibble first: 0x3C gives
  // "3C".
  output.clear();
  output.reserve(2 * inputLength + 1);
  for (size_t i = 0; i < inputLength; ++i) {
    output += HEXCHARS[input[i] >> 4];
    output += HEXCHARS[input[i] & 0x0F];
  }
}

bool CredentialGSSAPI::decodeBase16(const duz::string& token, duz::string& decToken) {
  const size_t length = token.size();
  // An odd length is rejected before anything is appended.
  if (length % 2 != 0) return false;
  // Room for everything first: no growth leaves a copy of decoded bytes
  // behind in a freed block.
  decToken.reserve(decToken.size() + length / 2 + 1);
  const char* text = token.data();
  for (size_t i = 0; i < length; i += 2) {
    unsigned char high = 0, low = 0;
    if (!decodeBase16Char(text[i], high) || !decodeBase16Char(text[i + 1], low)) return false;
    // "a5" and "A5" both give the byte 0xA5.
    decToken += char((high << 4) | low);
  }
  return true;
}

bool CredentialGSSAPI::decodeBase16Char(char c, unsigned char& t) {
  if (c >= 'A' && c <= 'F') {
    t = static_cast<unsigned char>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    t = static_cast<unsigned char>(c - 'a' + 10);
  } else if (c >= '0' && c <= '9') {
    t = static_cast<unsigned char>(c - '0');
  } else {
    return false;
  }
  return true;
}

void CredentialGSSAPI::gssBufferToString(duz::string& res, gss_buffer_t buff) {
  encodeBase16(res, static_cast<const unsigned char*>(buff->value), buff->length);
}

// Recursion writes the most significant bit first. The chain always ends at val 0, which writes a
// '0': 5 prints as "0101", and 0 prints as "0".
void conv_bin(OM_uint32 val, duz::basic_ostringstream<char, duz::char_traits<char>>& strm) {
  if (val != 0) conv_bin(val >> 1, strm);
  strm << char('0' + (val & 1));
}

}  // namespace GSS
}  // namespace Authentication
