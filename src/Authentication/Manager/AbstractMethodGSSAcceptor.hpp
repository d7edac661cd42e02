// Authentication::MethodGSS::AbstractGSSAcceptor: the base of the server
// halves of the GSS methods. It acquires the acceptor credential (the
// service's keys, for the method's mechanism), creates the acceptor security
// context over it, and reads the authenticated client principal out of an
// established context.
//
// The destructor traces a pending GSS error ("Error during Kerberos: " and
// its text, at Error); a method that never failed writes nothing.
#ifndef AUTHENTICATION_MANAGER_ABSTRACTMETHODGSSACCEPTOR_HPP
#define AUTHENTICATION_MANAGER_ABSTRACTMETHODGSSACCEPTOR_HPP

#include "Authentication/Manager/MethodGSS.hpp"
#include "duz/string"

namespace Authentication {

class MethodGSS::AbstractGSSAcceptor : public MethodGSS {
 public:
  ~AbstractGSSAcceptor() override;

  // The external name of the database user, as the server's manager found
  // it; true.
  bool setExternalName(const void* data, Length length) override;

  // True at once when the context exists; else an acceptor credential of
  // unlimited lifetime and an acceptor context over it; true when a context
  // exists then (the reason of a failure in m_Error).
  bool establishContext();
  // m_UserFromGssContext becomes the display text of the established
  // context's source name; false without context or name.
  bool retrieveUserFromGssContext();

  const duz::string& getUserFromGssContext() const { return m_UserFromGssContext; }
  const duz::string& getExternalName() const { return m_ExternalName; }

 protected:
  explicit AbstractGSSAcceptor(duz::allocator& allocator);

  duz::string m_UserFromGssContext;
  duz::string m_ExternalName;
};

}  // namespace Authentication

#endif
