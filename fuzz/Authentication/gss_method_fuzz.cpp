// The GSS methods' readers of received bytes: the method token's typed reads
// and the Kerberos initiator's and acceptor's steps on the peer's method
// data. A provider of this file stands in for the GSS-API library: it makes
// names and contexts that complete on any token, so that the messages reach
// every state. Oracles: nothing reads past the bytes it was given (each
// message lies in a heap block of exactly its size), a typed read takes one
// parameter or none, and a method that failed stays failed.
// Input: one byte of settings (bit 0: drive the initiator, else the
// acceptor), then a token whose parameters are the messages, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Allocator.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/MethodGSSAcceptor.hpp"
#include "Authentication/Manager/MethodGSSInitiator.hpp"
#include "Authentication/Manager/Token.hpp"
#include "duz/mem_ref"

namespace {

using namespace Authentication;

void check(bool condition) {
  if (!condition) std::abort();
}

duz::allocator& A() { return Authentication::getAllocator(); }

class TextName : public GSS::Name {
 public:
  TextName(const char* text, const char* type) : Name(text, unsigned(std::strlen(text))) {
    const GSS::Oid oid(type, A());
    copyOid(m_NameTypeOid, oid.getOidDesc().elements, oid.getOidDesc().length);
  }
};

duz::smart_ptr<GSS::Name> name(const char* text) {
  duz::smart_ptr<GSS::Name> n;
  new (n.mem_ref(), A()) TextName(text, GSS::OID_KRB5_PRINCIPAL);
  return n;
}

// Complete on the second step of either side, with a short token.
class AnyContext : public GSS::Context {
 public:
  bool initSecContext(const void*, uint32_t, void*& out, uint32_t& n, GSS::Error& e) override {
    return step(out, n, e);
  }
  bool acceptSecContext(const void*, uint32_t, void*& out, uint32_t& n, GSS::Error& e) override {
    return step(out, n, e);
  }
  bool isEstablished(GSS::Error&) override { return steps_ >= 2; }
  duz::smart_ptr<GSS::Name> getSrcName(GSS::Error&) override { return name("alice@TEST.LOCAL"); }

 private:
  bool step(void*& out, uint32_t& n, GSS::Error& e) {
    ++steps_;
    out = A().allocate(4);
    std::memcpy(out, "tok!", 4);
    n = 4;
    e.assign(nullptr, steps_ >= 2 ? 0 : 1, 0);
    return true;
  }
  int steps_ = 0;
};

class AnyCredential : public GSS::Credential {
 public:
  duz::smart_ptr<GSS::Name> getName(GSS::Error&) override { return name("alice@TEST.LOCAL"); }
  void exportCredential(duz::string&, GSS::Error&) override {}
};

class AnyProvider : public GSS::Provider {
 public:
  duz::smart_ptr<GSS::Name> createNameFromServicePrincipalName(const duz::string& spn, const GSS::Oid&, const GSS::Oid&,
                                                               GSS::Error&) override {
    return name(spn.c_str());
  }
  bool getNameAndTypeFromCanonicalHostname(GSS::OidList, const OM_uint32& usage, GSS::Error&, duz::string& spn,
                                           duz::smart_ptr<GSS::Oid>& type) override {
    spn.assign(usage == 1 ? "alice@TEST.LOCAL" : "host/localhost@TEST.LOCAL");
    new (type.mem_ref(), A()) GSS::Oid(GSS::OID_KRB5_PRINCIPAL, A());
    return true;
  }
  duz::smart_ptr<GSS::Credential> createCredential(duz::smart_ptr<GSS::Name>, int, GSS::OidList, const OM_uint32&,
                                                   GSS::Error&) override {
    duz::smart_ptr<GSS::Credential> c;
    new (c.mem_ref(), A()) AnyCredential();
    return c;
  }
  duz::smart_ptr<GSS::Credential> createDelegateCredentialForUser(duz::smart_ptr<GSS::Name>, int, GSS::OidList,
                                                                  const OM_uint32&, GSS::Error&) override {
    return duz::smart_ptr<GSS::Credential>();
  }
  duz::smart_ptr<GSS::Credential> setDelegatedCredential(duz::string&, GSS::OidList, const OM_uint32&,
                                                         GSS::Error&) override {
    return duz::smart_ptr<GSS::Credential>();
  }
  duz::smart_ptr<GSS::Context> createInitiatorContext(duz::smart_ptr<GSS::Name>, const GSS::Oid&, int,
                                                      GSS::Error&) override {
    duz::smart_ptr<GSS::Context> c;
    new (c.mem_ref(), A()) AnyContext();
    return c;
  }
  duz::smart_ptr<GSS::Context> createAcceptorContext(duz::smart_ptr<GSS::Credential>, const GSS::Oid&,
                                                     GSS::Error&) override {
    duz::smart_ptr<GSS::Context> c;
    new (c.mem_ref(), A()) AnyContext();
    return c;
  }
  GSS::OidList getProvidedMechanisms() override {
    GSS::OidList l = GSS::Oid::createSet(A());
    l->push_back(GSS::Oid(GSS::OID_KRB5, A()));
    return l;
  }
  void displayMajorStatus(const GSS::Oid*, OM_uint32, duz::string&) override {}
  void displayMinorStatus(const GSS::Oid*, OM_uint32, duz::string&) override {}
  const GSS::GSS_API* getCallInterface() const override { return nullptr; }
};

void installProvider() {
  static bool done = [] {
    duz::smart_ptr<GSS::Provider> p;
    new (p.mem_ref(), A()) AnyProvider();
    GSS::Manager::getInstance()->exchangeProviderForTesting(p);
    return true;
  }();
  (void)done;
}

// Every typed read of a message; each takes one parameter or none.
void readTyped(const std::vector<uint8_t>& message) {
  duz::smart_ptr<Token> token = Token::create(message.data(), Length(message.size()), A());
  if (!token.is_valid()) return;
  for (int i = 0; i < 16; ++i) {
    Length before = 0;
    const bool more = token->readParameter(before);
    bool took = false;
    switch (i % 5) {
      case 0: {
        duz::smart_ptr<GSS::Oid> oid;
        took = token->readOid(oid, A());
        if (took) {
          duz::string text(A());
          oid->toString(text);
        }
        break;
      }
      case 1: {
        Token::Type type = Token::TypeConnectReply;
        took = token->readType(type);
        check(took || type == Token::TypeReject);
        check(!took || before == 1);
        break;
      }
      case 2: {
        duz::smart_ptr<duz::string> text;
        took = token->readName(text);
        check(took == text.is_valid());
        check(!took || text->size() == size_t(before) + 1);
        break;
      }
      case 3: {
        uint8_t room[8];
        void* into = room;
        Length length = sizeof room;
        took = token->readParameter(into, length);
        check(!took || length == before);
        check(took || !more || before > sizeof room);
        break;
      }
      default: {
        Common::Buffer b;
        took = token->getParameter(b);
        check(!took || b.m_Length == before);
      }
    }
    check(!took || more);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  installProvider();
  duz::smart_ptr<Codec> messages = Codec::create(data + 1, Length(size - 1), A());
  if (!messages.is_valid()) return 0;
  std::vector<std::vector<uint8_t>> list;
  Common::Buffer b;
  while (messages->getParameter(b))
    list.emplace_back(static_cast<uint8_t*>(b.m_pData), static_cast<uint8_t*>(b.m_pData) + b.m_Length);

  const bool initiator = (data[0] & 1) != 0;
  Method* method = initiator
                       ? static_cast<Method*>(Method::construct<MethodGSS::Initiator>(A(), "ALICE", Length(5), A()))
                       : static_cast<Method*>(Method::construct<MethodGSS::Acceptor>(A(), A()));
  MethodGSS& gss = *static_cast<MethodGSS*>(method);
  if (initiator) {
    static_cast<MethodGSS::Initiator*>(method)->setTarget("localhost", nullptr);
    void* out = nullptr;
    Length n = 0;
    Manager::Status status = Manager::StatusInitial;
    check(method->evaluate(nullptr, 0, out, n, status));
  } else {
    method->setExternalName("alice@TEST.LOCAL", 16);
    method->setLogonName("ALICE");
    method->setClientHostName("client");
    method->setClientPid("17x");
  }
  bool failed = false;
  for (const std::vector<uint8_t>& message : list) {
    readTyped(message);
    // The message alone in a block of its size: a read behind it is caught.
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(message.empty() ? 1 : message.size()));
    if (!message.empty()) std::memcpy(exact, message.data(), message.size());
    method->isApplicableToken(exact, Length(message.size()));
    duz::string external(A());
    method->parseExternalName(Common::Buffer(exact, Length(message.size())), external);
    void* out = nullptr;
    Length n = 0;
    Manager::Status status = Manager::StatusInitial;
    const bool ok = method->evaluate(message.empty() ? nullptr : exact, Length(message.size()), out, n, status);
    std::free(exact);
    const MethodGSS::InternalStatus state = gss.getInternalStatus();
    // REJECTED and GSSERROR are final (the acceptor's refusal of a type 0
    // aside, which leaves the state REJECTED).
    if (failed) check(!ok);
    if (!ok && (state == MethodGSS::GSSERROR || state == MethodGSS::REJECTED)) failed = true;
    if (ok) check(out != nullptr && n != 0 && status != Manager::StatusError);
  }
  Method::destroy(method);
  return 0;
}
