// Authentication::Manager::Acceptor: the server side of the logon exchange,
// the mirror image of the initiator (ManagerInitiator.hpp).
//
// Calling order: construct; initialize (every method the server accepts,
// in the server order of Method::Iter, skipping those its settings switched
// off); optionally setHashedVerifier and setExternalName; then for each
// client token setInputToken followed by evaluate (or evaluateConnectRequest
// for the token of the connect request); after a successful step
// getOutputToken gives the reply.
//
// Client token: [logon name (empty when the client relies on an external
// identity), then one pair per offered method: wire name, data]; the count is
// odd and at least 3. Reply: the chosen method's output alone.
//
// First token: the pairs are tried in the client's order; for each pair the
// first method of the server's list that takes it is the candidate; the
// first candidate whose evaluate succeeds wins. Later tokens go to the first
// method that takes them. Every failure is false with status StatusError and
// an empty output token.
#ifndef AUTHENTICATION_MANAGER_MANAGERACCEPTOR_HPP
#define AUTHENTICATION_MANAGER_MANAGERACCEPTOR_HPP

#include <cstddef>

#include "Authentication/Manager/Manager.hpp"
#include "duz/allocator"
#include "duz/string"
#include "duz/vector"

namespace Authentication {

class Manager::Acceptor : public Manager {
 public:
  // forcedActivation reaches the logon ticket acceptor.
  Acceptor(bool forcedActivation, duz::allocator& allocator);
  ~Acceptor() override;

  // The flag is not used: the selection passes the forced activation given
  // at construction.
  bool initialize(bool flag) override;
  Type getType() const override { return TypeAcceptor; }
  // False before initialize; then true when any method reports it.
  bool isAuthenticated() override;

  // Hands a stored verifier to each method it fits; InitialRequest moves on
  // to VerifierRequest. False before initialize or at the first refusal.
  bool setHashedVerifier(const void* data, size_t length);
  // Hands the name to each method in list order until one refuses.
  bool setExternalName(const void* data, size_t length);
  // Takes a client token in for the next evaluate.
  bool setInputToken(const void* data, size_t length);
  // One step; the reply then comes from getOutputToken.
  bool evaluate(Status& status);
  // Keeps the client's operating-system user, host name and process id,
  // then evaluate.
  bool evaluateConnectRequest(Status& status, const char* osUserName, const char* hostName, const char* pid);
  // The reply of the last step (null and 0 after a failed one); true.
  bool getOutputToken(void*& data, size_t& length);
  // The number of external names the methods found in the client's first
  // token; when not 0, names becomes a copy of them (else it is untouched).
  size_t getExternalNames(duz::vector<duz::string>& names);
  const duz::string& getClientOsUserName() const { return m_ClientOsUserName; }
  const duz::smart_ptr<Codec>& getCodec() const { return m_pCodec; }

 private:
  bool evaluateFirst(Status& status);
  bool evaluateFollowUp(Status& status);
  // External names of the methods that parse one from the pairs left in the
  // manager's codec.
  bool collectExternalNames();

  duz::string m_ClientHostName;
  duz::string m_ClientPid;
  duz::string m_ClientOsUserName;
  duz::vector<duz::string> m_ExternalNames;
  bool m_QorLogonForcedActivation;
};

}  // namespace Authentication

#endif
