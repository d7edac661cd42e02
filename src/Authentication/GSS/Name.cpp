/*
 * Implements the buffers shared by Name and NameGSSAPI. Text and type are copied into
 * zero-terminated blocks from Authentication::getAllocator(), which the base destructor frees.
 * NameGSSAPI fills them in one of two ways: from a credential (gss_inquire_cred, then
 * gss_display_name), or by importing text with gss_import_name. It holds the library's name handle
 * until its own destructor releases it. Every library call goes through the call interface of the
 * manager's current provider, which is looked up anew each time; when the manager has no provider,
 * the constructors stop early and the destructor skips the release.
 */
#include "Authentication/GSS/Name.hpp"

#include <cstring>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ProviderGSSAPI.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"

namespace Authentication {
namespace GSS {

namespace {

// Looks up the provider on every call, so a provider swapped in by exchangeProviderForTesting
// applies to the next call. Gives null when the manager has no provider.
const GSS_API* callInterface() {
  duz::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
  return provider.is_valid() ? provider->getCallInterface() : nullptr;
}

}  // namespace

Name::Name() : m_NameHandle(nullptr), m_NameBuffer{0, nullptr}, m_NameTypeOid{0, nullptr} {}

Name::Name(const void* value, unsigned int length)
    : m_NameHandle(nullptr), m_NameBuffer{0, nullptr}, m_NameTypeOid{0, nullptr} {
  // A null value or zero length leaves the text empty. A failed allocation does too, because
  // copyBuffer resets the descriptor before allocating.
  if (value != nullptr && length != 0) copyBuffer(m_NameBuffer, value, length);
}

// The handle stays null. Only the NameGSSAPI destructor releases a handle, and a copy is a plain
// Name.
Name::Name(const Name& name) : m_NameHandle(nullptr), m_NameBuffer{0, nullptr}, m_NameTypeOid{0, nullptr} {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, "Name::Name", __FILE__, __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n'
        << "Arg name.m_NameBuffer.length = " << (unsigned long)name.m_NameBuffer.length << '\n'
        << "Arg name.m_NameTypeOid.length = " << (unsigned long)name.m_NameTypeOid.length << '\n';
    ts->flush();
  }
  // A source with neither text nor type gives the same state as the default constructor.
  if (name.m_NameBuffer.length == 0 && name.m_NameTypeOid.length == 0) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "return: empty length");
    return;
  }
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "creating NameBuffer");
  // Each part is copied only when both its length and its pointer are set, so a half-filled
  // descriptor in the source gives an empty part here.
  if (name.m_NameBuffer.length != 0 && name.m_NameBuffer.value != nullptr)
    copyBuffer(m_NameBuffer, name.m_NameBuffer.value, name.m_NameBuffer.length);
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                 (m_NameBuffer.value != nullptr ? "created NameBuffer" : "created empty NameBuffer"));
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "creating m_NameTypeOid");
  if (name.m_NameTypeOid.length != 0 && name.m_NameTypeOid.elements != nullptr)
    copyOid(m_NameTypeOid, name.m_NameTypeOid.elements, name.m_NameTypeOid.length);
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                 (m_NameTypeOid.elements != nullptr ? "created m_NameTypeOid" : "created empty m_NameTypeOid"));
}

// For a NameGSSAPI this runs after its destructor has released the handle. It frees only the two
// blocks that copyBuffer and copyOid took from Authentication::getAllocator().
Name::~Name() {
  duz::allocator& a = Authentication::getAllocator();
  a.deallocate(m_NameBuffer.value);
  a.deallocate(m_NameTypeOid.elements);
  m_NameBuffer = gss_buffer_desc{0, nullptr};
  m_NameTypeOid = gss_OID_desc{0, nullptr};
}

bool Name::copyBuffer(gss_buffer_desc& to, const void* value, size_t length) {
  to = gss_buffer_desc{0, nullptr};
  // Guards length + 1 against wrap-around: with length at SIZE_MAX the sum is 0, so the copy is
  // refused and the descriptor stays empty.
  if (length + 1 < length) return false;
  // The extra zeroed byte keeps the text terminated. For example, length 5 gets a 6-byte block
  // whose last byte is 0, while to.length stays 5.
  void* copy = Authentication::getAllocator().allocateNoThrow(length + 1);
  if (copy == nullptr) return false;
  std::memset(copy, 0, length + 1);
  if (length != 0) std::memcpy(copy, value, length);
  to.value = copy;
  to.length = length;
  return true;
}

// Uses copyBuffer's allocation, so the identifier bytes also get a trailing zero. On failure the
// OID descriptor is emptied as well.
bool Name::copyOid(gss_OID_desc& to, const void* value, OM_uint32 length) {
  gss_buffer_desc b{0, nullptr};
  if (!copyBuffer(b, value, length)) {
    to = gss_OID_desc{0, nullptr};
    return false;
  }
  to.elements = b.value;
  to.length = length;
  return true;
}

void Name::toString(duz::string& out) {
  if (m_NameBuffer.value == nullptr || m_NameBuffer.length == 0)
    out.clear();
  else
    out.assign(static_cast<const char*>(m_NameBuffer.value), m_NameBuffer.length);
}

// out is reset first, so a name without a type leaves it null rather than holding an earlier
// value. The copy is built in place with the same allocator that then owns it.
void Name::getNameType(duz::smart_ptr<Oid>& out) {
  out.reset();
  if (m_NameTypeOid.elements == nullptr || m_NameTypeOid.length == 0) return;
  duz::allocator& a = Authentication::getAllocator();
  new (out.mem_ref(), a) Oid(m_NameTypeOid, a);
}

// Without a provider, the constructor returns with no handle and leaves error untouched.
NameGSSAPI::NameGSSAPI(gss_cred_id_t credential, Error& error) {
  const GSS_API* api = callInterface();
  if (api == nullptr) return;
  OM_uint32 minor = 0, lifetime = 0;
  gss_cred_usage_t usage = 0;
  gss_OID_set mechanisms = nullptr;
  // gss_inquire_cred places the credential's name in m_NameHandle. The mechanism set it also
  // returns is released at once, and a failing release counts as a failure of the whole
  // constructor.
  OM_uint32 major = api->gss_inquire_cred(&minor, credential, &m_NameHandle, &lifetime, &usage, &mechanisms);
  if (major == GSS_S_COMPLETE) major = api->gss_release_oid_set(&minor, &mechanisms);
  gss_buffer_desc text{0, nullptr};
  gss_OID type = nullptr;
  // type points to library-owned storage, so only its bytes are copied.
  if (major == GSS_S_COMPLETE) major = api->gss_display_name(&minor, m_NameHandle, &text, &type);
  if (major == GSS_S_COMPLETE) {
    if (type != nullptr) copyOid(m_NameTypeOid, type->elements, type->length);
    // A failed copy here leaves the text or the type empty; the constructor does not fail because
    // of it.
    copyBuffer(m_NameBuffer, text.value, text.length);
    major = api->gss_release_buffer(&minor, &text);
  }
  // Any failed step records major and minor with no mechanism, then releases whatever handle the
  // inquiry produced. The separate status variable keeps the recorded minor from being
  // overwritten.
  if (major != GSS_S_COMPLETE) {
    error.assign(nullptr, major, minor);
    if (m_NameHandle != nullptr) {
      OM_uint32 ignored = 0;
      api->gss_release_name(&ignored, &m_NameHandle);
    }
    m_NameHandle = nullptr;
  }
}

NameGSSAPI::NameGSSAPI(const char* text, const Oid& nameType, const Oid& mechanism, Error& error) {
  // This check runs before the provider lookup, so an empty text gives GSS_S_BAD_NAME even when no
  // library is bound.
  if (text == nullptr || *text == '\0') {
    error.assign(&mechanism, GSS_S_BAD_NAME, 0);
    return;
  }
  // The text is kept before any library call. A name whose import fails, or that has no provider,
  // still returns its text from toString.
  copyBuffer(m_NameBuffer, text, std::strlen(text));
  const GSS_API* api = callInterface();
  if (api == nullptr) {
    error.assign(&mechanism, GSS_S_FAILURE, 0);
    return;
  }
  // An empty type passes null to gss_import_name, which leaves the choice of name type to the
  // library.
  Oid type(nameType);
  gss_buffer_desc input{std::strlen(text), const_cast<char*>(text)};
  OM_uint32 minor = 0;
  const OM_uint32 major =
      api->gss_import_name(&minor, &input, type.isEmpty() ? nullptr : type.getOidDescPtr(), &m_NameHandle);
  // The handle is forced to null so the destructor skips the release.
  if (major != GSS_S_COMPLETE) {
    error.assign(&mechanism, major, minor);
    m_NameHandle = nullptr;
    return;
  }
  // The description is built only when debug tracing is on, so it costs nothing otherwise.
  if (Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, Diagnose::Trace_Debug)) {
    duz::string desc(Authentication::getAllocator());
    ProviderGSSAPI::printOIDDesc(type.isEmpty() ? nullptr : type.getOidDescPtr(), desc);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug,
                   "Imported name:" << text << " with type desc:" << desc.c_str());
  }
  // Only a non-empty type is kept, so getNameType gives null for a name imported without a type.
  if (!type.isEmpty()) copyOid(m_NameTypeOid, type.getOidDesc().elements, type.getOidDesc().length);
  // Overwrites any earlier error in error with a success for this mechanism.
  error.assign(&mechanism, GSS_S_COMPLETE, 0);
}

NameGSSAPI::~NameGSSAPI() {
  if (m_NameHandle == nullptr) return;
  if (const GSS_API* api = callInterface()) {
    OM_uint32 minor = 0;
    api->gss_release_name(&minor, &m_NameHandle);
  }
  // Cleared whether or not a release happened, before ~Name frees the buffers.
  m_NameHandle = nullptr;
}

}  // namespace GSS
}  // namespace Authentication
