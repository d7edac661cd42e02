/*
 * Builds logon methods and decides the order in which a manager offers or accepts them. The three
 * create factories check the type first, and for SCRAM initiators also that a logon name exists.
 * They then hand off to buildInitiator or buildAcceptor, which use families installed through
 * setFamilies when there are any and the built-in switch otherwise. Method::Iter walks the row
 * that orderFor picks for its manager and skips GSSAPI when the GSS library lacks Kerberos 5;
 * select builds the current type's method and appends it to the manager. The Method base supplies
 * default answers for the optional virtuals and keeps the logon name, which its first set fixes.
 */
#include "Authentication/Manager/Method.hpp"

#include <cstring>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/Manager/MethodGSSAcceptor.hpp"
#include "Authentication/Manager/MethodGSSInitiator.hpp"
#include "Authentication/Manager/MethodQORLogon.hpp"
#include "Authentication/Manager/MethodSAML.hpp"
#include "Authentication/Manager/MethodSCRAMMD5.hpp"
#include "Authentication/Manager/MethodSCRAMSHA256.hpp"
#include "Authentication/Manager/MethodSessionCookie.hpp"
#include "Authentication/Manager/MethodSpnegoInternalAcceptor.hpp"
#include "Authentication/Manager/MethodX509Internal.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

namespace {

#define METHOD_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

// Null means the built-in switches below are used; only setFamilies writes it, and reads go
// through families().
const Method::Families* s_Families = nullptr;

// The acquire load pairs with the exchange in setFamilies, so a thread that sees a new table also
// sees the contents written into it before it was installed.
const Method::Families* families() { return __atomic_load_n(&s_Families, __ATOMIC_ACQUIRE); }

// The families of this library. Each family adds its case here when it
// lands; until then no method of the type is built.
Method* buildInitiator(MethodType type, const void* logonName, Length length, duz::allocator& allocator) {
  // An installed table replaces the switch entirely: a table whose initiator is null builds
  // nothing, for any type.
  if (const Method::Families* f = families())
    return f->initiator ? f->initiator(type, logonName, length, allocator) : nullptr;
  switch (type) {
    case TypeGSSAPI: return Method::construct<MethodGSS::Initiator>(allocator, logonName, length, allocator);
    case TypeSCRAMMD5: return Method::construct<MethodSCRAMMD5::Initiator>(allocator, logonName, length, allocator);
    case TypeSCRAMSHA256:
      return Method::construct<MethodSCRAMSHA256::Initiator>(allocator, logonName, length, allocator);
    case TypeSessionCookie:
      return Method::construct<MethodSessionCookie::Initiator>(allocator, logonName, length, allocator);
    case TypeX509Internal:
      return Method::construct<MethodX509Internal::Initiator>(allocator, logonName, length, allocator);
    case TypeSAML: return Method::construct<MethodSAML::Initiator>(allocator, logonName, length, allocator);
    case TypeQORLogon: return Method::construct<MethodQORLogon::Initiator>(allocator, logonName, length, allocator);
    default: return nullptr;
  }
}

Method* buildAcceptor(MethodType type, duz::allocator& allocator, bool forcedActivation) {
  if (const Method::Families* f = families())
    return f->acceptor ? f->acceptor(type, allocator, forcedActivation) : nullptr;
  switch (type) {
    case TypeGSSAPI: return Method::construct<MethodGSS::Acceptor>(allocator, allocator);
    case TypeSpnegoInternal: return Method::construct<MethodGSS::SpnegoInternalAcceptor>(allocator, allocator);
    case TypeSCRAMMD5: return Method::construct<MethodSCRAMMD5::Acceptor>(allocator, allocator);
    case TypeSCRAMSHA256: return Method::construct<MethodSCRAMSHA256::Acceptor>(allocator, allocator);
    case TypeSessionCookie: return Method::construct<MethodSessionCookie::Acceptor>(allocator, allocator);
    case TypeX509Internal: return Method::construct<MethodX509Internal::Acceptor>(allocator, allocator);
    case TypeSAML: return Method::construct<MethodSAML::Acceptor>(allocator, allocator);
    // forcedActivation reaches only the QORLogon acceptor; every other acceptor is built from the
    // allocator alone.
    case TypeQORLogon: return Method::construct<MethodQORLogon::Acceptor>(allocator, allocator, forcedActivation);
    default: return nullptr;
  }
}

// ---- the order of offer ------------------------------------------------------

const MethodType kSessionCookieOrder[] = {TypeSessionCookie};
// GSSAPI leads both rows that hold it, and Iter::getNext skips it whenever Kerberos 5 is not
// provided.
const MethodType kExternalOrder[] = {TypeGSSAPI, TypeSAML, TypeQORLogon};
const MethodType kPasswordOrder[] = {TypeSCRAMSHA256, TypeSCRAMMD5};
// The server row has no SCRAMMD5, so a server never offers it.
const MethodType kServerOrder[] = {TypeGSSAPI, TypeSAML, TypeQORLogon, TypeSessionCookie, TypeSCRAMSHA256};

// One row of the order: a pointer to one of the arrays above and its element count.
struct Order {
  const MethodType* types;
  size_t size;
};

// N is deduced from the array, so a row's size always matches its array.
template <size_t N>
Order orderOf(const MethodType (&types)[N]) {
  return Order{types, N};
}

// getNext picks the row again on every call from the manager's current type and policy; any policy
// other than the two named ones gets the password row.
Order orderFor(const Manager& manager) {
  if (manager.getType() != Manager::TypeInitiator) return orderOf(kServerOrder);
  switch (manager.getPolicy()) {
    case Manager::PolicySessionCookie: return orderOf(kSessionCookieOrder);
    case Manager::PolicyExternal: return orderOf(kExternalOrder);
    default: return orderOf(kPasswordOrder);
  }
}

}  // namespace

// ---- factories -----------------------------------------------------------------

Method* Method::create(MethodType type, const void* logonName, Length length, duz::allocator& allocator) {
  switch (type) {
    case TypeSCRAMMD5:
    case TypeSCRAMSHA256:
      // SCRAM initiators need a name to start with, while GSSAPI, SAML, QORLogon, SessionCookie
      // and X509Internal are built without one.
      if (logonName == nullptr) return nullptr;
      return buildInitiator(type, logonName, length, allocator);
    case TypeGSSAPI:
    case TypeSAML:
    case TypeQORLogon:
    case TypeSessionCookie:
    case TypeX509Internal: return buildInitiator(type, logonName, length, allocator);
    case TypeSpnegoInternal:
      METHOD_TRACE(Trace_Warning, "cannot create authentication method: SPNEGO not supported at client");
      return nullptr;
    default: return nullptr;
  }
}

Method* Method::create(MethodType type, const char* logonName, duz::allocator& allocator) {
  Length length = 0;
  // When textLength refuses the text or finds it empty, the call goes on with a null name. For
  // example, "" with TypeSCRAMSHA256 yields null, while with TypeSAML it yields a method without a
  // name.
  if (!textLength(logonName, length) || length == 0)
    return create(type, static_cast<const void*>(nullptr), 0, allocator);
  return create(type, static_cast<const void*>(logonName), length, allocator);
}

Method* Method::create(MethodType type, duz::allocator& allocator, bool forcedActivation) {
  switch (type) {
    case TypeSCRAMMD5:
    case TypeSCRAMSHA256:
    case TypeGSSAPI:
    case TypeSAML:
    case TypeQORLogon:
    case TypeSessionCookie:
    case TypeX509Internal:
    // Unlike the client factory, this one accepts SpnegoInternal; an installed family may still
    // answer null for any of these types.
    case TypeSpnegoInternal: return buildAcceptor(type, allocator, forcedActivation);
    default: return nullptr;
  }
}

void Method::destroy(Method* method) {
  if (method == nullptr) return;
  // The reference names the allocator object, which lives outside the method, so it stays usable
  // after the destructor.
  duz::allocator& allocator = method->getAllocator();
  // dynamic_cast<void*> yields the start of the most-derived object, which is the block construct
  // allocated and may differ from the Method subobject's address. It has to be read while the
  // object is still alive.
  void* block = dynamic_cast<void*>(method);
  method->~Method();
  allocator.deallocate(block);
}

const Method::Families* Method::setFamilies(const Families* f) {
  // The acquire-release exchange returns the previous table, so a caller such as a test can put it
  // back afterwards.
  return __atomic_exchange_n(&s_Families, f, __ATOMIC_ACQ_REL);
}

// ---- the base ----------------------------------------------------------------

Method::Method(duz::allocator& allocator)
    : m_pNext(nullptr), m_Allocator(allocator), m_pInfo(nullptr), m_LogonName(allocator) {}

Method::~Method() {}

void Method::setClientHostName(const char*) {}

void Method::setClientPid(const char*) {}

bool Method::setMechanism(const GSS::Oid&) { return false; }

bool Method::setExternalName(const void*, Length) { return true; }

bool Method::parseExternalName(const Common::Buffer&, duz::string& name) {
  name.clear();
  return false;
}

MethodInfo* Method::getMethodInfo() const { return m_pInfo; }

void Method::getError(duz::string&) {}

void Method::activateSessionCookie(const char*, int) {}

const char* Method::getSessionCookieStr() const { return nullptr; }

bool Method::getSessionCookie(SessionCookie::Cookie&) const { return false; }

bool Method::setLogonName(const void* data, Length length) {
  // Null or empty names are refused before anything is stored, so they never fix the name.
  if (data == nullptr || length == 0) return false;
  const char* name = static_cast<const char*>(data);
  // Example: with nothing stored, "Alice" is stored and the call answers true; "alice" afterwards
  // answers false because memcmp is case-sensitive, and "Alice" again answers true.
  if (m_LogonName.empty()) {
    m_LogonName.assign(name, length);
    METHOD_TRACE(Trace_Debug, "set logon name=" << m_LogonName);
    return true;
  }
  // The given bytes are copied into a string only while debug tracing is on.
  if (Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, Diagnose::Trace_Debug)) {
    duz::string given(name, length, m_Allocator);
    METHOD_TRACE(Trace_Debug, "comparing logon name=" << given << " with existing logon name=" << m_LogonName);
  }
  return m_LogonName.size() == length && std::memcmp(m_LogonName.data(), name, length) == 0;
}

bool Method::setLogonName(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  return setLogonName(static_cast<const void*>(text), length);
}

bool Method::setLogonName(const duz::string& text) {
  Length length = 0;
  // When the size does not fit Length, the call answers false and nothing is stored.
  if (!toLength(text.size(), length)) return false;
  return setLogonName(static_cast<const void*>(text.data()), length);
}

void Method::getLogonName(duz::string& out) const {
  out.clear();
  if (!m_LogonName.empty()) out.assign(m_LogonName);
}

bool Method::compareIgnoreCase(duz::string& a, duz::string& b) {
  Length la = 0, lb = 0;
  // Sizes that do not fit Length make the answer false rather than comparing truncated buffers.
  if (!toLength(a.size(), la) || !toLength(b.size(), lb)) return false;
  return Common::Buffer(a.data(), la).equals(Common::Buffer(b.data(), lb), false);
}

// ---- the order of offer --------------------------------------------------------

Method::Iter::Iter(Manager* manager) : m_Manager(*manager), m_Type(TypeNone), m_ProvidedMechanismsSet() {}

Method::Iter::~Iter() { m_ProvidedMechanismsSet.reset(); }

bool Method::Iter::getNext() {
  const Order order = orderFor(m_Manager);
  size_t next = 0;
  // From TypeNone the walk starts at index 0; otherwise it starts at the entry after the current
  // type.
  if (m_Type != TypeNone) {
    size_t at = order.size;
    for (size_t i = 0; i < order.size; ++i)
      if (order.types[i] == m_Type) at = i;
    if (at == order.size) {
      // From a type outside the session cookie row, that row's one type.
      if (order.types == kSessionCookieOrder) {
        m_Type = TypeSessionCookie;
        return true;
      }
      // Any other row ends the walk when the current type is not in it, for example after a policy
      // change between calls, and m_Type stays as it was.
      return false;
    }
    next = at + 1;
  }
  while (next < order.size && order.types[next] == TypeGSSAPI && !initMethodKerberos()) ++next;
  // Past the end the call answers false and m_Type keeps the last type, so every further call also
  // answers false.
  if (next >= order.size) return false;
  m_Type = order.types[next];
  return true;
}

bool Method::Iter::initMethodKerberos() {
  // The set is fetched again while it is missing or empty, so a library that offered nothing is
  // asked again on each call; a set with mechanisms is kept for the Iter's life.
  if (!m_ProvidedMechanismsSet.is_valid() || m_ProvidedMechanismsSet->empty()) {
    m_ProvidedMechanismsSet = ProvidedMechanisms::get(m_Manager.getAllocator());
    if (!m_ProvidedMechanismsSet.is_valid() || m_ProvidedMechanismsSet->empty()) return false;
  }
  if (ProvidedMechanisms::containsKerberos5(*m_ProvidedMechanismsSet)) return true;
  METHOD_TRACE(Trace_Error, "Kerberos initialization failed - Kerberos 5 not provided by the lib!");
  return false;
}

bool Method::Iter::select(bool forcedActivation) {
  Method* method = nullptr;
  // Every non-initiator builds acceptors, but only an acceptor manager consults the configuration
  // first.
  if (m_Manager.getType() != Manager::TypeInitiator) {
    if (m_Manager.getType() == Manager::TypeAcceptor) {
      bool active = false;
      {
        // The configuration handle lives only inside this block and is released before the method
        // is built.
        DefaultConfiguration::Handle configuration = DefaultConfiguration::getConfiguration();
        active = configuration->isAuthenticationMethodActive(m_Type);
      }
      if (!active) {
        METHOD_TRACE(Trace_Debug, "Prepare authentication: method deactivated " << int32_t(m_Type));
        return false;
      }
    }
    method = create(m_Type, m_Manager.getAllocator(), forcedActivation);
  } else {
    void* name = nullptr;
    size_t length = 0;
    // The manager's name may be null; SCRAM types then build nothing and select answers false.
    m_Manager.getLogonName(name, length);
    method = create(m_Type, static_cast<const void*>(name), Length(length), m_Manager.getAllocator());
    // The Kerberos initiator checks whom it talks to against what the client
    // knows of the server.
    if (MethodGSS::Initiator* gss = dynamic_cast<MethodGSS::Initiator*>(method)) {
      gss->setTarget(m_Manager.getServerHost().c_str(), m_Manager.getServicePrincipalName().c_str());
      gss->setCredentialDelegation(m_Manager.getCredentialDelegation());
    }
  }
  if (method == nullptr) return false;
  // The manager takes the method into its list, and from here on it is destroyed with the manager.
  m_Manager.addMethod(method);
  METHOD_TRACE(Trace_Debug, "Prepare authentication: added method " << method->getMethodName());
  return true;
}

}  // namespace Authentication
