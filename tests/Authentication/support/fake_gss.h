// A GSS provider whose every answer the test decides, for the GSS method
// tests: names, credentials and security contexts that play a script of
// context steps and record what the methods handed them. It stands in the
// GSS manager for a scope (gss_test::ProviderScope); the realm tests use
// MIT instead.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Authentication/Allocator.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/Provider.hpp"
#include "Authentication/GSS/ScriptedGss.h"
#include "duz/mem_ref"

namespace auth_test {

namespace fake {

// The allocator every fake name, OID, credential, context and token below is built from.
inline duz::allocator& A() { return Authentication::getAllocator(); }

// A name of text and name type (dotted; empty: none), without handle.
class TypedName : public Authentication::GSS::Name {
 public:
  // With an empty type the name keeps no name type; otherwise the dotted text is parsed into an
  // Oid and its elements copied into m_NameTypeOid.
  TypedName(const std::string& text, const std::string& type) : Name(text.data(), unsigned(text.size())) {
    if (type.empty()) return;
    const Authentication::GSS::Oid oid(type.c_str(), A());
    copyOid(m_NameTypeOid, oid.getOidDesc().elements, oid.getOidDesc().length);
  }
};

// Builds the name in place inside the smart pointer's storage, using the authentication allocator.
inline duz::smart_ptr<Authentication::GSS::Name> name(const std::string& text, const std::string& type) {
  duz::smart_ptr<Authentication::GSS::Name> n;
  new (n.mem_ref(), A()) TypedName(text, type);
  return n;
}

}  // namespace fake

// One context step as the script has it.
struct FakeStep {
  // False makes the step fail with a defective-token error and no output.
  bool ok = true;
  // True marks the context established and clears the error; false leaves status 1 in the error.
  bool established = false;
  std::string output;  // empty: no token
};

inline FakeStep step(bool established, std::string output) { return FakeStep{true, established, std::move(output)}; }
inline FakeStep refused() { return FakeStep{false, false, ""}; }

// The script and the record shared by reference between the provider and every context it makes,
// so it must outlive them.
struct FakeGss {
  std::vector<std::string> mechanisms{Authentication::GSS::OID_KRB5};
  // Usage 1 of the host-name lookup: the default credential's principal;
  // usage 2: this host's service.
  std::string clientPrincipal = "alice@TEST.LOCAL", clientNameType = Authentication::GSS::OID_KRB5_PRINCIPAL;
  std::string servicePrincipal = "host/db.example.com@TEST.LOCAL";
  std::string serviceNameType = Authentication::GSS::OID_KRB5_PRINCIPAL;
  std::string sourceName = "alice@TEST.LOCAL";  // an established acceptor's peer
  std::string goodCredential = "0A0B0C";        // the one text an import takes
  std::string importedPrincipal = "bob@TEST.LOCAL";
  bool nameFails = false, contextFails = false, credentialFails = false, sourceFails = false;
  // An empty list plays a default step: accepted, not established, no token.
  std::vector<FakeStep> initSteps, acceptSteps;  // the last one repeats

  // What reached it.
  int nameCalls = 0, initiatorContexts = 0, acceptorContexts = 0, credentialCalls = 0, imports = 0;
  // Filled in before the name check, so refused and empty names are recorded too.
  std::vector<std::string> targets;  // "name|type" of each target name
  std::vector<std::string> initInputs, acceptInputs;
  std::vector<OM_uint32> initFlags;  // the context's flags at each init step
  // Whether the context held a credential, fixed when the context was created.
  std::vector<bool> initWithCredential;
};

// Each context keeps its own step index, so a second context starts again at the first step of the
// same list.
class FakeContext : public Authentication::GSS::Context {
 public:
  FakeContext(FakeGss& gss, bool initiator, duz::smart_ptr<Authentication::GSS::Credential> credential)
      : gss_(gss), initiator_(initiator), credential_(credential) {
    // The mechanism OID that the errors assigned below refer to.
    new (m_pMechanism.mem_ref(), fake::A()) Authentication::GSS::Oid(Authentication::GSS::OID_KRB5, fake::A());
  }
  bool initSecContext(const void* input, uint32_t length, void*& output, uint32_t& outputLength,
                      Authentication::GSS::Error& error) override {
    // A null input is recorded as "(none)", which keeps it apart from an empty token.
    gss_.initInputs.push_back(input != nullptr ? std::string(static_cast<const char*>(input), length) : "(none)");
    gss_.initFlags.push_back(getFlags());
    gss_.initWithCredential.push_back(credential_.is_valid());
    return play(gss_.initSteps, output, outputLength, error);
  }
  bool acceptSecContext(const void* input, uint32_t length, void*& output, uint32_t& outputLength,
                        Authentication::GSS::Error& error) override {
    gss_.acceptInputs.push_back(input != nullptr ? std::string(static_cast<const char*>(input), length) : "(none)");
    return play(gss_.acceptSteps, output, outputLength, error);
  }
  bool isEstablished(Authentication::GSS::Error&) override { return established_; }
  // Fails unless the last played step established the context and sourceFails is off.
  duz::smart_ptr<Authentication::GSS::Name> getSrcName(Authentication::GSS::Error& error) override {
    if (!established_ || gss_.sourceFails) {
      error.assign(m_pMechanism.get(), 0x00080000, 0);  // no context
      return duz::smart_ptr<Authentication::GSS::Name>();
    }
    return fake::name(gss_.sourceName, Authentication::GSS::OID_KRB5_PRINCIPAL);
  }

 private:
  bool play(const std::vector<FakeStep>& steps, void*& output, uint32_t& outputLength,
            Authentication::GSS::Error& error) {
    // The index stops at the last step: with steps {A, B}, calls one, two and three play A, B and
    // B.
    const FakeStep s = steps.empty() ? FakeStep() : steps[next_ < steps.size() ? next_ : steps.size() - 1];
    ++next_;
    // Cleared before any branch, so a refused step hands back no token.
    output = nullptr;
    outputLength = 0;
    // A refused step returns before established_ is set, so the context keeps the state of its
    // previous step.
    if (!s.ok) {
      error.assign(m_pMechanism.get(), 0x00090000, 7);  // defective token
      return false;
    }
    if (!s.output.empty()) {
      // The token is copied into memory from the authentication allocator and is not freed here.
      output = Authentication::getAllocator().allocate(s.output.size());
      std::memcpy(output, s.output.data(), s.output.size());
      outputLength = uint32_t(s.output.size());
    }
    established_ = s.established;
    if (established_)
      error.assign(nullptr, 0, 0);
    else
      error.assign(m_pMechanism.get(), 1, 0);  // a further token is needed
    return true;
  }

  FakeGss& gss_;
  bool initiator_;
  duz::smart_ptr<Authentication::GSS::Credential> credential_;
  size_t next_ = 0;
  bool established_ = false;
};

// Names the principal it was made with; exporting always fails with "not exported".
class FakeCredential : public Authentication::GSS::Credential {
 public:
  explicit FakeCredential(std::string principal) : principal_(std::move(principal)) {}
  duz::smart_ptr<Authentication::GSS::Name> getName(Authentication::GSS::Error&) override {
    return fake::name(principal_, Authentication::GSS::OID_KRB5_PRINCIPAL);
  }
  void exportCredential(duz::string&, Authentication::GSS::Error& error) override {
    error.assign(nullptr, "not exported");
  }

 private:
  std::string principal_;
};

class FakeProvider : public Authentication::GSS::Provider {
 public:
  explicit FakeProvider(FakeGss& gss) : gss_(gss) {}

  // Fails when nameFails is set or the SPN is empty; otherwise the name carries the type's dotted
  // text.
  duz::smart_ptr<Authentication::GSS::Name> createNameFromServicePrincipalName(
      const duz::string& spn, const Authentication::GSS::Oid& type, const Authentication::GSS::Oid& mechanism,
      Authentication::GSS::Error& error) override {
    ++gss_.nameCalls;
    duz::string dotted(fake::A());
    type.toASN1(dotted);
    gss_.targets.push_back(std::string(spn.c_str()) + "|" + dotted.c_str());
    if (gss_.nameFails || spn.empty()) {
      error.assign(&mechanism, 0x00020000, 0);  // bad name
      return duz::smart_ptr<Authentication::GSS::Name>();
    }
    return fake::name(spn.c_str(), dotted.c_str());
  }
  bool getNameAndTypeFromCanonicalHostname(Authentication::GSS::OidList, const OM_uint32& usage,
                                           Authentication::GSS::Error& error, duz::string& spn,
                                           duz::smart_ptr<Authentication::GSS::Oid>& nameType) override {
    // The initiate usage answers with the client pair, any other usage with the service pair; an
    // empty principal fails with "no credentials", and an empty type leaves nameType untouched.
    const bool initiate = usage == OM_uint32(Authentication::GSS::GSS_C_INITIATE);
    const std::string& text = initiate ? gss_.clientPrincipal : gss_.servicePrincipal;
    const std::string& type = initiate ? gss_.clientNameType : gss_.serviceNameType;
    if (text.empty()) {
      error.assign(nullptr, 0x00070000, 0);  // no credentials
      return false;
    }
    spn.assign(text.c_str());
    if (!type.empty()) new (nameType.mem_ref(), fake::A()) Authentication::GSS::Oid(type.c_str(), fake::A());
    return true;
  }
  // The name passed in is ignored; the credential always names the fixed host service.
  duz::smart_ptr<Authentication::GSS::Credential> createCredential(duz::smart_ptr<Authentication::GSS::Name>, int,
                                                                   Authentication::GSS::OidList, const OM_uint32&,
                                                                   Authentication::GSS::Error& error) override {
    ++gss_.credentialCalls;
    duz::smart_ptr<Authentication::GSS::Credential> c;
    if (gss_.credentialFails) {
      error.assign(nullptr, 0x00070000, 0);
      return c;
    }
    new (c.mem_ref(), fake::A()) FakeCredential("host/db.example.com@TEST.LOCAL");
    return c;
  }
  // Always returns an empty credential and leaves error untouched.
  duz::smart_ptr<Authentication::GSS::Credential> createDelegateCredentialForUser(
      duz::smart_ptr<Authentication::GSS::Name>, int, Authentication::GSS::OidList, const OM_uint32&,
      Authentication::GSS::Error&) override {
    return duz::smart_ptr<Authentication::GSS::Credential>();
  }
  duz::smart_ptr<Authentication::GSS::Credential> setDelegatedCredential(duz::string& token,
                                                                         Authentication::GSS::OidList, const OM_uint32&,
                                                                         Authentication::GSS::Error& error) override {
    // Counted before the check, so rejected imports count as well; only a token equal to
    // goodCredential is taken.
    ++gss_.imports;
    duz::smart_ptr<Authentication::GSS::Credential> c;
    if (std::string(token.c_str()) != gss_.goodCredential) {
      error.assign(nullptr, "Bad token");
      return c;
    }
    new (c.mem_ref(), fake::A()) FakeCredential(gss_.importedPrincipal);
    error.assign(nullptr, 0, 0);
    return c;
  }
  // contextFails touches only initiator contexts; acceptor contexts are always made.
  duz::smart_ptr<Authentication::GSS::Context> createInitiatorContext(duz::smart_ptr<Authentication::GSS::Name>,
                                                                      const Authentication::GSS::Oid& mechanism, int,
                                                                      Authentication::GSS::Error& error) override {
    ++gss_.initiatorContexts;
    duz::smart_ptr<Authentication::GSS::Context> c;
    if (gss_.contextFails) {
      error.assign(&mechanism, "no context");
      return c;
    }
    // The manager's delegated credential is read when the context is made, so one set later is not
    // seen by that context.
    new (c.mem_ref(), fake::A())
        FakeContext(gss_, true, Authentication::GSS::Manager::getInstance()->getDelegatedCredential());
    return c;
  }
  duz::smart_ptr<Authentication::GSS::Context> createAcceptorContext(
      duz::smart_ptr<Authentication::GSS::Credential> credential, const Authentication::GSS::Oid&,
      Authentication::GSS::Error&) override {
    ++gss_.acceptorContexts;
    duz::smart_ptr<Authentication::GSS::Context> c;
    new (c.mem_ref(), fake::A()) FakeContext(gss_, false, credential);
    return c;
  }
  // Built from the dotted texts in mechanisms, in their order.
  Authentication::GSS::OidList getProvidedMechanisms() override {
    Authentication::GSS::OidList l = Authentication::GSS::Oid::createSet(fake::A());
    for (const std::string& m : gss_.mechanisms) l->push_back(Authentication::GSS::Oid(m.c_str(), fake::A()));
    return l;
  }
  // Status texts are "major N" and "minor N", so tests can match on the numbers.
  void displayMajorStatus(const Authentication::GSS::Oid*, OM_uint32 major, duz::string& out) override {
    out.assign(("major " + std::to_string(major)).c_str());
  }
  void displayMinorStatus(const Authentication::GSS::Oid*, OM_uint32 minor, duz::string& out) override {
    out.assign(("minor " + std::to_string(minor)).c_str());
  }
  const Authentication::GSS::GSS_API* getCallInterface() const override { return nullptr; }

 private:
  FakeGss& gss_;
};

// The fake in the GSS manager for a scope.
class FakeGssScope {
 public:
  // gss is declared before provider_ and scope_, so it exists before make takes its reference; on
  // destruction scope_ goes first, then the provider, then gss.
  FakeGssScope() : provider_(make(gss)), scope_(provider_) {}
  FakeGss gss;

 private:
  static duz::smart_ptr<Authentication::GSS::Provider> make(FakeGss& gss) {
    duz::smart_ptr<Authentication::GSS::Provider> p;
    new (p.mem_ref(), fake::A()) FakeProvider(gss);
    return p;
  }
  duz::smart_ptr<Authentication::GSS::Provider> provider_;
  gss_test::ProviderScope scope_;
};

}  // namespace auth_test
