// Scripted logon methods for the manager tests: each evaluate plays the next
// step of a script (succeed with an output token and a status, or fail with
// a text) and records what it was given. A method takes the tokens whose
// first parameter is its wire name. Scripted families let the factories
// build such methods (Method::setFamilies) for a test's scope.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/ProvidedMechanisms.hpp"

namespace auth_test {

using Authentication::Length;
using Authentication::Manager;
using Authentication::Method;
using Authentication::MethodType;

struct Step {
  bool ok = true;
  Manager::Status status = Manager::StatusContinue;
  std::vector<std::string> output;  // the output token's parameters; none: no token
  std::string error;                // getError's text after a failed step
  std::string learnedName;          // the logon name the method learns here
};

inline Step fails(const std::string& error) {
  Step s;
  s.ok = false;
  s.error = error;
  return s;
}

inline Step answers(Manager::Status status, std::vector<std::string> output) {
  Step s;
  s.status = status;
  s.output = std::move(output);
  return s;
}

// The first parameter of a token (one-byte prefix forms only, enough for the
// short wire names of these tests); false when there is none.
inline bool firstParameter(const void* data, Length length, std::string& out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p == nullptr || length < 3 || (p[0] == 0 && p[1] == 0)) return false;
  const Length n = p[2];
  if (n >= 0xF6 || n > length - 3) return false;
  out.assign(reinterpret_cast<const char*>(p + 3), n);
  return true;
}

class ScriptedMethod : public Method {
 public:
  ScriptedMethod(duz::allocator& a, MethodType type, std::string wireName, std::vector<Step> script = {})
      : Method(a), type_(type), wire_(std::move(wireName)), script_(std::move(script)) {
    ++alive();
  }
  ~ScriptedMethod() override { --alive(); }

  // Made in allocator a, as a factory makes a method.
  static ScriptedMethod* make(duz::allocator& a, MethodType type, std::string wireName, std::vector<Step> script = {}) {
    return Method::construct<ScriptedMethod>(a, a, type, std::move(wireName), std::move(script));
  }
  static int& alive() {
    static int n = 0;
    return n;
  }

  MethodType getType() override { return type_; }
  const char* getMethodName() override { return wire_.c_str(); }
  const char* getMethodNameForView() override { return wire_.c_str(); }
  bool isApplicableVerifier(const void*, Length) override {
    ++verifierQuestions;
    return verifierFits;
  }
  bool isApplicableToken(const void* data, Length length) override {
    std::string first;
    return firstParameter(data, length, first) && first == wire_;
  }
  bool isApplicableToken(const Authentication::Common::Buffer& token) override {
    return isApplicableToken(token.m_pData, token.m_Length);
  }
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override {
    inputs.push_back(input != nullptr ? std::string(static_cast<const char*>(input), inputLength) : std::string());
    duz::string name(m_Allocator);
    getLogonName(name);
    namesAtEvaluate.push_back(name.c_str());
    if (next_ >= script_.size()) {
      lastError_ = "script of " + wire_ + " ended";
      return false;
    }
    const Step& step = script_[next_++];
    if (!step.ok) {
      lastError_ = step.error;
      return false;
    }
    if (!step.learnedName.empty()) m_LogonName.assign(step.learnedName.c_str());
    status = step.status;
    if (step.output.empty()) {
      output = nullptr;
      outputLength = 0;
      return true;
    }
    out_ = Authentication::Codec::create(m_Allocator);
    for (const std::string& p : step.output) out_->writeParameter(p.data(), Length(p.size()));
    return out_->get(output, outputLength);
  }
  bool isCompleted() override { return next_ >= script_.size(); }
  bool isAuthenticated() override { return authenticated; }
  void setClientHostName(const char* h) override { hostName = h ? h : "(null)"; }
  void setClientPid(const char* p) override { pid = p ? p : "(null)"; }
  bool setPlainVerifier(const void* data, Length length) override {
    plainVerifiers.push_back(std::string(static_cast<const char*>(data), length));
    return !refuseVerifier;
  }
  bool setPlainVerifier(const char* text) override {
    plainVerifiers.push_back(std::string("text:") + text);
    return !refuseVerifier;
  }
  bool setHashedVerifier(const void* data, Length length) override {
    hashedVerifiers.push_back(std::string(static_cast<const char*>(data), length));
    return !refuseVerifier;
  }
  bool getHashedVerifier(void*& data, Length& length) override {
    data = nullptr;
    length = 0;
    return false;
  }
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }
  bool setExternalName(const void* data, Length length) override {
    externalNamesGiven.push_back(std::string(static_cast<const char*>(data), length));
    return !refuseExternalName;
  }
  bool parseExternalName(const Authentication::Common::Buffer& token, duz::string& name) override {
    name.clear();
    if (externalName.empty() || !isApplicableToken(token)) return false;
    name.assign(externalName.c_str());
    return true;
  }
  void getError(duz::string& text) override { text.assign(lastError_.c_str()); }
  const char* getSessionCookieStr() const override { return cookie.empty() ? nullptr : cookie.c_str(); }

  // What the method was given.
  std::vector<std::string> inputs;           // each evaluate's input
  std::vector<std::string> namesAtEvaluate;  // its logon name at each evaluate
  std::vector<std::string> plainVerifiers, hashedVerifiers, externalNamesGiven;
  std::string hostName, pid;
  int verifierQuestions = 0;
  // How it answers.
  bool verifierFits = true, refuseVerifier = false, refuseExternalName = false, authenticated = false;
  std::string externalName, cookie;

 private:
  MethodType type_;
  std::string wire_;
  std::vector<Step> script_;
  size_t next_ = 0;
  std::string lastError_;
  duz::smart_ptr<Authentication::Codec> out_;
};

// The wire name the scripted families give a type.
inline std::string wireNameOf(MethodType type) {
  static const char* const names[] = {"NONE",     "PLAIN",         "SCRAMMD5",     "SCRAMSHA256", "GSS", "SAML",
                                      "QORLOGON", "SESSIONCOOKIE", "X509INTERNAL", "SPNEGO",      "JWT"};
  return type >= 0 && type <= Authentication::TypeJWT ? names[type] : "UNKNOWN";
}

// For a test's scope the factories build scripted methods named after their
// type; every call that reached a family is recorded. configure runs on
// each method made.
class ScriptedFamilies {
 public:
  struct Call {
    MethodType type;
    bool acceptor;
    bool hasName;
    std::string name;
    bool forced;
  };
  ScriptedFamilies() {
    current() = this;
    previous_ = Method::setFamilies(&families_);
  }
  ~ScriptedFamilies() {
    Method::setFamilies(previous_);
    current() = nullptr;
  }
  ScriptedFamilies(const ScriptedFamilies&) = delete;
  ScriptedFamilies& operator=(const ScriptedFamilies&) = delete;

  std::vector<Call> calls;
  std::map<MethodType, std::vector<Step>> scripts;
  std::function<void(ScriptedMethod&)> configure;
  std::vector<ScriptedMethod*> made;

 private:
  static ScriptedFamilies*& current() {
    static ScriptedFamilies* c = nullptr;
    return c;
  }
  static Method* build(MethodType type, duz::allocator& a) {
    ScriptedFamilies& f = *current();
    ScriptedMethod* m = ScriptedMethod::make(a, type, wireNameOf(type), f.scripts[type]);
    if (f.configure) f.configure(*m);
    f.made.push_back(m);
    return m;
  }
  static Method* initiator(MethodType type, const void* name, Length length, duz::allocator& a) {
    current()->calls.push_back({type, false, name != nullptr,
                                name ? std::string(static_cast<const char*>(name), length) : std::string(), false});
    return build(type, a);
  }
  static Method* acceptor(MethodType type, duz::allocator& a, bool forced) {
    current()->calls.push_back({type, true, false, std::string(), forced});
    return build(type, a);
  }

  const Method::Families families_{&ScriptedFamilies::initiator, &ScriptedFamilies::acceptor};
  const Method::Families* previous_;
};

// For a test's scope the factories build no method at all, not even those of
// the library's own families: a manager then holds only what a test adds.
class NoFamilies {
 public:
  NoFamilies() : previous_(Method::setFamilies(&none_)) {}
  ~NoFamilies() { Method::setFamilies(previous_); }
  NoFamilies(const NoFamilies&) = delete;
  NoFamilies& operator=(const NoFamilies&) = delete;

 private:
  const Method::Families none_{nullptr, nullptr};
  const Method::Families* previous_;
};

// For a test's scope the GSS library "provides" the given mechanisms (none:
// no provider at all); counts the questions.
class ProvidedMechanismsScope {
 public:
  explicit ProvidedMechanismsScope(std::vector<std::string> mechanisms, bool provider = true) {
    state() = {std::move(mechanisms), provider, 0};
    previous_ = Authentication::ProvidedMechanisms::setSource(&ProvidedMechanismsScope::source);
  }
  ~ProvidedMechanismsScope() { Authentication::ProvidedMechanisms::setSource(previous_); }
  ProvidedMechanismsScope(const ProvidedMechanismsScope&) = delete;
  ProvidedMechanismsScope& operator=(const ProvidedMechanismsScope&) = delete;
  void set(std::vector<std::string> mechanisms, bool provider = true) {
    state().mechanisms = std::move(mechanisms);
    state().provider = provider;
  }
  int questions() const { return state().questions; }

 private:
  struct State {
    std::vector<std::string> mechanisms;
    bool provider;
    int questions;
  };
  static State& state() {
    static State s;
    return s;
  }
  static Authentication::ProvidedMechanisms::SetPtr source(duz::allocator& a) {
    ++state().questions;
    Authentication::ProvidedMechanisms::SetPtr set;
    if (!state().provider) return set;
    new (set.mem_ref(), a) Authentication::ProvidedMechanisms::Set(a);
    for (const std::string& m : state().mechanisms) set->push_back(duz::string(m.c_str(), a));
    return set;
  }
  Authentication::ProvidedMechanisms::Source previous_;
};

}  // namespace auth_test
