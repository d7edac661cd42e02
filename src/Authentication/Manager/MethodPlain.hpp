// Authentication::MethodPlain: a password logon in which the client sends
// the password itself and the server checks it against the stored verifier
// of a SCRAM method (MethodSCRAM.hpp), recomputing that verifier from the
// received password. No factory builds it, so no manager offers or accepts
// it; a caller builds the halves directly. The password crosses the wire:
// use it only over a protected connection.
//
// Tokens (codec tokens, CodecSQL.hpp):
//   1 client  ["PLAINPASSWORD"; "ABC"]
//   2 server  ["PLAINPASSWORD"; "BBBBBBBB"]
//   3 client  ["PLAINPASSWORD"; password]
//   4 server  ["PLAINPASSWORD"; empty]
// Stored verifiers taken: [identifier (any); salt (16); verifier (32)]
// (SHA-256) and [salt (8); verifier (16)] (MD5).
//
//   half    state on entry                   input     output  new state        status
//   client  Initial                          none      1       ClientNounceSent Continue
//   client  ClientNounceSent, no password    any       none    VerifierRequest  VerifierRequest
//   client  ClientNounceSent or
//           VerifierRequest, password held   2         3       Complete         Final
//   client  Complete, password held          any       none    Authenticated    Complete
//   server  Initial, verifier held           1         2       ServerNounceSent Continue
//   server  ServerNounceSent                 3 (right  4       Authenticated    Complete
//                                            password)
//   either  any other case                             none    Error            Error
//
// The check compares in constant time; the password and the work areas are
// zeroed before their memory goes back, and codecs that held the password
// are wiped.
#ifndef AUTHENTICATION_MANAGER_METHODPLAIN_HPP
#define AUTHENTICATION_MANAGER_METHODPLAIN_HPP

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodSCRAM.hpp"
#include "Authentication/Manager/MethodSupport.hpp"
#include "Crypto/Primitive/SCRAM.hpp"
#include "duz/smart_ptr"

namespace Authentication {

class MethodPlain : public Method {
 public:
  class Initiator;
  class Acceptor;

  typedef MethodSCRAM::InternalStatus InternalStatus;

  MethodType getType() override { return TypePlain; }
  const char* getMethodName() override { return "PLAINPASSWORD"; }
  const char* getMethodNameForView() override { return "PLAINPASSWORD"; }
  // [any; 16; 32] or [8; 16] (and [any; 8; 16], [16; 32]).
  bool isApplicableVerifier(const void* data, Length length) override;
  // 2 parameters, the first exactly "PLAINPASSWORD".
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override;
  bool isAuthenticated() override { return m_InternalStatus == MethodSCRAM::Authenticated; }
  // Forward to setVerifier.
  bool setPlainVerifier(const void* data, Length length) override { return setVerifier(data, length); }
  bool setPlainVerifier(const char* text) override { return setVerifier(text); }
  // 3 parameters: SHA-256, the first dropped; 2: MD5. Salt and verifier
  // replace those held; false, nothing changed, for another form.
  bool setHashedVerifier(const void* data, Length length) override;
  // False; no effect.
  bool getHashedVerifier(void*& data, Length& length) override;
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }

  // The password: replaces the one held; false for null data or length 0,
  // and when no memory is supplied (then none is held).
  bool setVerifier(const void* data, Length length);
  bool setVerifier(const char* text);

  InternalStatus getInternalStatus() const { return m_InternalStatus; }
  Crypto::Primitive::SCRAM::HashType getHashType() const { return m_HashType; }

 protected:
  explicit MethodPlain(duz::allocator& allocator);
  ~MethodPlain() override;

  bool fail(Manager::Status& status);
  // m_pCodec = [name; parameter]; its token becomes the output.
  bool writeOwnToken(const void* parameter, Length length, void*& output, Length& outputLength);
  // m_pCodec over a received token; false when it is none.
  bool readToken(const void* input, Length inputLength);

  InternalStatus m_InternalStatus;
  duz::smart_ptr<Codec> m_pCodec;
  Crypto::Primitive::SCRAM::HashType m_HashType;
  OwnedBuffer m_Verifier;        // the password (client)
  OwnedBuffer m_HashedVerifier;  // the stored verifier (server)
  OwnedBuffer m_Salt;            // its salt (server)
};

class MethodPlain::Initiator : public MethodPlain {
 public:
  explicit Initiator(duz::allocator& allocator) : MethodPlain(allocator) {}
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
};

class MethodPlain::Acceptor : public MethodPlain {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodPlain(allocator) {}
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 private:
  bool check(void*& output, Length& outputLength, Manager::Status& status);
};

}  // namespace Authentication

#endif
