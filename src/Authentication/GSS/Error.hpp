// Authentication::GSS::Error: the outcome of a GSS operation, either a
// GSS-API status pair with the mechanism it belongs to or a text of our
// own. Every GSS operation fills one instead of raising; major status 0
// means success.
//
// Rendering takes the texts of a status from the provider's
// gss_display_status when there is a provider and a mechanism, else the
// major text from the routine-error table of RFC 2744.
#ifndef AUTHENTICATION_GSS_ERROR_HPP
#define AUTHENTICATION_GSS_ERROR_HPP

#include <cstdint>

#include "Authentication/Allocator.hpp"
#include "Authentication/Error.hpp"
#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/auto_ptr"
#include "duz/string"

namespace Authentication {
namespace GSS {

class Error : public Authentication::Error {
 public:
  enum MessageType : int32_t { NullMessage = 0, WindowsMessage = 1, GSSAPIMessage = 2, TextMessage = 3 };

  explicit Error(duz::allocator& allocator);
  ~Error() override;

  // A GSS-API status; (null, 0, 0) records success. The mechanism is copied
  // when it is not null and not empty. A previous text is dropped. The
  // status of a call refused after a fork (CallCount::isRefusal) is
  // recorded as its text, CallCount::s_RefusedText.
  void assign(const Oid* mechanism, OM_uint32 major, OM_uint32 minor);
  // A text of our own: major 0xD0000 (GSS_S_FAILURE) and a copy of the text,
  // or, for a null text, major 0. The minor status becomes 0.
  void assign(const Oid* mechanism, const char* text);

  uint32_t getMajor() const override { return m_Major; }
  uint32_t getMinor() const override { return m_Minor; }
  // Empty when the status is 0, else the text the last rendering found
  // (texts are rendered anew for each status). A text of our own is the
  // minor text although its minor status is 0.
  void getMajorString(duz::string& out) const override;
  void getMinorString(duz::string& out) const override;
  // Renders both texts (see the top of this file), then the base composes.
  void toString(duz::string& out) override;

  MessageType getMessageType() const { return m_MessageType; }
  const Oid* getMechanism() const { return m_Mechanism.get(); }
  const char* getText() const { return m_Text; }

  // The routine-error text of a major status (bits 16 to 23), or null when
  // the table has none.
  static const char* majorErrorText(OM_uint32 major);

 private:
  void setMechanism(const Oid* mechanism);
  void dropText();
  void renderMajor();
  void renderMinor();

  MessageType m_MessageType;
  duz::auto_ptr<Oid> m_Mechanism;  // never changed once made
  char* m_Text;
  duz::string m_MajorString;
  duz::string m_MinorString;
};

}  // namespace GSS
}  // namespace Authentication

#endif
