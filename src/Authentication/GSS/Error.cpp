/*
 * Records the outcome of a GSS operation and turns it into text. Each assign first drops the texts
 * of the previous status. It then stores either a status pair with a copy of its mechanism, or a
 * copied text of our own; nothing is rendered at that point. toString renders the major text and
 * then the minor text into the two strings, and the base class composes the message. The string
 * getters return what the last rendering left, so they are filled only after toString.
 */
#include "Authentication/GSS/Error.hpp"

#include <cstring>

#include "Authentication/GSS/CallCount.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "duz/mem_ref"

namespace Authentication {
namespace GSS {

namespace {

// Texts of the routine errors (bits 16 to 23 of a major status), RFC 2744;
// null where the table has none.
const char* const s_MajorErrorText[] = {
    "Success",
    "An unsupported mechanism was requested",
    "An invalid name was supplied",
    "A supplied name was of an unsupported type",
    "Incorrect channel bindings were supplied",
    "An invalid status code was supplied",
    "A token had an invalid MIC",
    "No credentials were supplied",
    "No context has been established",
    "A token was invalid",
    "A credential was invalid",
    "The referenced credentials have expired",
    "The context has expired",
    "Miscellaneous failure",
    "The quality-of-protection requested could not be provided",
    "The operation is forbidden by local security policy",
    nullptr,
    "The requested credential element already exists",
    "The provided name was not a Mechanism Name",
};

}  // namespace

Error::Error(duz::allocator& allocator)
    : Authentication::Error(allocator, "Kerberos error. "),
      m_MessageType(NullMessage),
      m_Text(nullptr),
      m_MajorString(allocator),
      m_MinorString(allocator) {}

Error::~Error() {
  m_Allocator.deallocate(m_Text);
  m_Text = nullptr;
}

const char* Error::majorErrorText(OM_uint32 major) {
  // The routine error sits in bits 16 to 23: GSS_S_BAD_NAME 0x20000 gives 2, "An invalid name was
  // supplied"; 0xD0000 gives 13, "Miscellaneous failure". Routine 19 and above are past the table
  // and give null.
  const OM_uint32 routine = (major >> 16) & 0xFF;
  return routine < sizeof s_MajorErrorText / sizeof s_MajorErrorText[0] ? s_MajorErrorText[routine] : nullptr;
}

void Error::setMechanism(const Oid* mechanism) {
  m_Mechanism.reset();
  if (mechanism == nullptr || mechanism->isEmpty()) return;
  // The copy is made with the error's own allocator, so it does not depend on the lifetime of the
  // caller's Oid.
  new (m_Mechanism.mem_ref(), m_Allocator, sizeof(Oid)) Oid(*mechanism, m_Allocator);
}

// A new status drops the texts of the previous one, so that a status
// without a text of its own never shows an older error's.
void Error::dropText() {
  m_Allocator.deallocate(m_Text);
  m_Text = nullptr;
  m_MajorString.clear();
  m_MinorString.clear();
}

void Error::assign(const Oid* mechanism, OM_uint32 major, OM_uint32 minor) {
  // A call refused after a fork has no text in the library: it is ours.
  if (CallCount::isRefusal(major, minor)) {
    assign(mechanism, CallCount::s_RefusedText);
    return;
  }
  m_MessageType = GSSAPIMessage;
  setMechanism(mechanism);
  m_Major = major;
  m_Minor = minor;
  dropText();
}

void Error::assign(const Oid* mechanism, const char* text) {
  m_MessageType = TextMessage;
  m_Major = 0;
  m_Minor = 0;
  setMechanism(mechanism);
  dropText();
  if (text == nullptr) return;
  // The + 1 copies the terminating zero with the text.
  const size_t n = std::strlen(text) + 1;
  m_Text = static_cast<char*>(m_Allocator.allocate(n));
  std::memcpy(m_Text, text, n);
  // The major status is set only once a text is held, so a null text leaves major 0 and the error
  // reads as success.
  m_Major = GSS_S_FAILURE;
}

void Error::getMajorString(duz::string& out) const {
  if (m_Major == 0)
    out.clear();
  else
    out.assign(m_MajorString);
}

void Error::getMinorString(duz::string& out) const {
  if (m_Minor == 0 && m_Text == nullptr)
    out.clear();
  else
    out.assign(m_MinorString);
}

void Error::renderMajor() {
  if (m_MessageType == GSSAPIMessage && m_Mechanism.is_valid()) {
    duz::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    if (provider.is_valid()) {
      provider->displayMajorStatus(m_Mechanism.get(), m_Major, m_MajorString);
      return;
    }
  }
  // Texts of our own take this path too: their major 0xD0000 renders as "Miscellaneous failure". A
  // null table entry leaves the string as it was.
  if (const char* text = majorErrorText(m_Major)) m_MajorString.assign(text);
}

void Error::renderMinor() {
  if (m_MessageType == GSSAPIMessage) {
    // A success or a missing mechanism gives no minor text, since there is nothing to ask the
    // provider about.
    if (!m_Mechanism.is_valid() || m_Major == 0) return;
    duz::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    if (provider.is_valid()) provider->displayMinorStatus(m_Mechanism.get(), m_Minor, m_MinorString);
  } else if (m_MessageType == TextMessage && m_Text != nullptr) {
    m_MinorString.assign(m_Text);
  }
}

void Error::toString(duz::string& out) {
  renderMajor();
  renderMinor();
  Authentication::Error::toString(out);
}

}  // namespace GSS
}  // namespace Authentication
