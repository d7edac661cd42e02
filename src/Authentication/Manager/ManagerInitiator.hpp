// Authentication::Manager::Initiator: the client side of the logon exchange.
//
// The client runtime creates one per logon (Manager::createInitiatorSmartPtr),
// sets the logon name and a policy, initialises it (the methods the policy
// offers, Method::Iter), hands it the secret and then feeds it the server's
// replies until the exchange ends:
//
//   evaluate(null, 0)   first request: the logon name, then every method's
//                       first token, each method's parameters in list order
//   evaluate(reply)     the method whose token the reply is takes it; its
//                       next token goes out behind the logon name. Once a
//                       reply chose a method (the actual method), every
//                       later reply must be its: a reply for another
//                       method fails the step with a text for getError
//
// Request token (codec encoding, CodecSQL.hpp): [logon name (an empty
// parameter when none), method parameters...]. The output of a step points
// into the manager's codec and stays valid until the next step.
//
// The error texts of failed method steps are collected in the order they
// occurred and never dropped while the initiator lives.
#ifndef AUTHENTICATION_MANAGER_MANAGERINITIATOR_HPP
#define AUTHENTICATION_MANAGER_MANAGERINITIATOR_HPP

#include <cstddef>

#include "Authentication/Manager/Manager.hpp"
#include "duz/allocator"
#include "duz/string"
#include "duz/vector"

namespace Authentication {

class Manager::Initiator : public Manager {
 public:
  // Uninitialized, with an empty logon name and no methods; normally made
  // through Manager::createInitiatorSmartPtr.
  explicit Initiator(duz::allocator& allocator);
  ~Initiator() override;

  Type getType() const override { return TypeInitiator; }

  // Hands the secret to every method in list order, after setting each
  // method's logon name to the manager's when it has one; stops at the
  // first refusal. True (doing nothing) before initialize or without
  // methods.
  bool setPlainVerifier(const void* data, size_t length);
  // Zero-terminated; the methods' logon names are not set.
  bool setPlainVerifier(const char* text);

  // One step. False before initialize, when no method produced a first
  // token, when no method takes a reply (status StatusError), when a reply
  // is for another method than the actual one (StatusError, a text kept for
  // getError; no method sees the reply), when the chosen method fails (its
  // text kept for getError), or when the token cannot be written. With StatusComplete no token is handed out: output
  // and outputLength keep their values.
  bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength, Status& status);

  // The collected error texts, separated by "\n"; empty when none.
  void getError(duz::string& text);
  // The actual method's session cookie; null without an actual method.
  const char* getSessionCookieStr() const;
  // True when the actual method is an external one (SAML, GSS, QORLogon):
  // it learned the logon name, and the session cookie of the connect reply
  // is the one to keep. False without an actual method.
  bool actualMethodIsExternal() const;

 private:
  bool evaluateFirst(void*& output, size_t& outputLength, Status& status);
  bool evaluateFollowUp(const void* input, Length inputLength, void*& output, size_t& outputLength, Status& status);
  // The logon name as the first parameter of the manager's new codec (an
  // empty parameter when there is none).
  bool writeLogonName();
  // Hands out the codec's token.
  bool handOut(void*& output, size_t& outputLength);
  // Keeps the method's error text, when it has one, and traces it.
  void collectError(Method& method);
  // Keeps and traces why a reply for named, not the actual method, ends the
  // logon.
  void refuseOtherMethod(Method& named);

  duz::vector<duz::string> m_ErrorStringList;
};

}  // namespace Authentication

#endif
