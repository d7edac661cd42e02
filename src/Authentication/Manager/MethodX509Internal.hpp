// Authentication::MethodX509Internal: a logon inside one process with an
// X.509 certificate chain held in memory. The client half puts the address
// of the chain object (a duz::vector of Crypto::X509::CertificateHndl, owned
// by the code that set up the logon and alive for the whole exchange) into
// its token; the server half, in the same process, validates that chain
// against a trust store and maps the leaf's subject and issuer to a user
// through the server catalog.
//
// Tokens (codec tokens, CodecSQL.hpp):
//   1  client, first step     ["X509Internal"; address (sizeof(void*) bytes,
//                              the machine's byte order)]   StatusContinue
//   2  server, first step     ["X509Internal"; empty]       StatusComplete
//   3  client, later steps    ["X509Internal"; empty]       StatusFinal
//   4  server, connect step   ["X509Internal"; empty]       StatusComplete
//
// A token's address is never dereferenced as it stands: the client half
// registers the chain in a process-wide registry for as long as it holds it
// (until its next setPlainVerifier or its destruction), and the server half
// takes only a registered address, copying the chain's handles under the
// registry's lock; any other value fails the step (StatusError, traced).
// The method is never in an order of offer, so no network listener takes
// it; whoever builds it for a connection inside the process does.
//
// States: client Initialized -> Completed (token 1) -> Authenticated
// (token 3, again at every later step); server Initialized -> Authenticated
// on success, Completed on any failure, after which every step fails.
#ifndef AUTHENTICATION_MANAGER_METHODX509INTERNAL_HPP
#define AUTHENTICATION_MANAGER_METHODX509INTERNAL_HPP

#include <cstdint>

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodSupport.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "duz/smart_ptr"
#include "duz/vector"

namespace Authentication {

class MethodX509Internal : public Method {
 public:
  class Initiator;
  class Acceptor;

  enum InternalStatus : int32_t { Initialized = 0, Authenticated = 1, Completed = 2 };

  // The chain object whose address the client's token carries.
  typedef duz::vector<Crypto::X509::CertificateHndl> Chain;

  MethodType getType() override { return TypeX509Internal; }
  const char* getMethodName() override { return "X509Internal"; }
  const char* getMethodNameForView() override { return "X509INTERNAL"; }
  bool isApplicableVerifier(const void*, Length) override { return false; }
  // Exactly 2 parameters, the first "X509Internal".
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override { return m_status == Completed; }
  bool isAuthenticated() override { return m_status == Authenticated; }
  // True, nothing kept (the initiator keeps the chain's address).
  bool setPlainVerifier(const void*, Length) override { return true; }
  bool setPlainVerifier(const char*) override { return true; }
  bool setHashedVerifier(const void*, Length) override { return true; }
  bool getHashedVerifier(void*&, Length&) override { return false; }
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }

  InternalStatus getInternalStatus() const { return m_status; }

  // Whether chain is registered by a living client half.
  static bool isRegistered(const void* chain);

 protected:
  explicit MethodX509Internal(duz::allocator& allocator) : Method(allocator), m_status(Initialized), m_outCodec() {}

  // m_outCodec = ["X509Internal"; parameter]; its token as the output.
  bool writeOutput(const void* parameter, Length length, void*& output, Length& outputLength);

  InternalStatus m_status;
  duz::smart_ptr<Codec> m_outCodec;
};

class MethodX509Internal::Initiator : public MethodX509Internal {
 public:
  // The name is not stored: the server names the user.
  Initiator(const void* logonName, Length length, duz::allocator& allocator);
  ~Initiator() override;

  // chain is the address of a Chain; length must be 0. The chain is
  // registered for the server half until the next call or the destruction
  // of this object. False for null, a length other than 0 or no memory.
  bool setPlainVerifier(const void* chain, Length length) override;
  // A text is no chain: false, nothing kept.
  bool setPlainVerifier(const char* text) override;
  // Token 1 from Initialized (false at once when a logon name is set),
  // token 3 afterwards; the input is not read.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 private:
  void dropChain();

  OwnedBuffer m_chain;  // the chain's address, sizeof(void*) bytes
};

class MethodX509Internal::Acceptor : public MethodX509Internal {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodX509Internal(allocator) {}

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 private:
  // Token 1: the registered chain validated and mapped to a user.
  bool handleAuthRequest(const void* input, Length inputLength);
  // A copy of the registered chain whose address the parameter holds;
  // false for a parameter of another width or an unregistered address.
  bool takeChain(const Common::Buffer& parameter, Chain& chain);
  // Validates the chain in the server's store; leaf receives its leaf.
  bool validateChain(const Chain& chain, Crypto::X509::CertificateHndl& leaf, bool& valid);
  // The user the leaf's names map to, retried with the Latin-1 names.
  bool mapUser(Crypto::X509::Certificate& leaf, duz::string& user);
};

}  // namespace Authentication

#endif
