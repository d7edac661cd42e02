// Test doubles under the TLS filter: a stream in memory, an engine that
// frames application data as plain records and plays a scripted handshake,
// a context that hands it out, and a configuration that hands out the
// context.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Communication/Raw/Stream.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"
#include "Crypto/SSL/Engine.hpp"
#include "duz/stdexcept"

namespace filter_test {

using Crypto::SSL::Engine;

// A record: header (content type, version 3.3, big-endian length) and body.
inline std::string record(unsigned char type, const std::string& body) {
  std::string r(5, '\0');
  r[0] = char(type);
  r[1] = 3;
  r[2] = 3;
  r[3] = char(body.size() >> 8);
  r[4] = char(body.size() & 0xff);
  return r + body;
}
inline std::string appRecord(const std::string& body) { return record(23, body); }

// Bytes in memory. Sends are recorded one per call. A receive hands out at
// most `chunk` bytes of what is left of `input`; with nothing left it returns
// 0 in non-blocking mode and raises in blocking mode, as a socket whose peer
// is gone does.
class MemoryStream : public Communication::Raw::Stream {
 public:
  std::string input;
  size_t position = 0;
  size_t chunk = size_t(-1);
  Mode mode = ModeBlocking;
  std::vector<std::string> sent;
  std::vector<size_t> asked;  // length of each receive request
  mutable int waits = 0;
  bool failSend = false;
  // Sends fail once this many went out (-1: never).
  int sendsBeforeFailure = -1;

  std::string allSent() const {
    std::string s;
    for (const std::string& p : sent) s += p;
    return s;
  }
  size_t left() const { return input.size() - position; }

  void connect() override {}
  void accept(const void*, size_t) override {}
  size_t send(const void* data, size_t length, int64_t& sendtime) override {
    if (failSend || (sendsBeforeFailure >= 0 && sent.size() >= size_t(sendsBeforeFailure)))
      duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "send failed"));
    sent.emplace_back(static_cast<const char*>(data), length);
    sendtime += 1;
    return length;
  }
  size_t send(const Communication::Raw::IOVec*, size_t, int64_t&) override { return 0; }
  size_t receive(void* data, size_t length, int64_t& receivetime) override {
    asked.push_back(length);
    receivetime += 1;
    size_t n = std::min(std::min(length, chunk), left());
    if (n == 0 && length > 0) {
      if (mode == ModeNonBlocking) return 0;
      duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Connection closed by peer"));
    }
    std::memcpy(data, input.data() + position, n);
    position += n;
    return n;
  }
  size_t receive(void* data, size_t length, Mode, int64_t& receivetime) override {
    return receive(data, length, receivetime);
  }
  void shutdown() override {}
  Mode getMode() const override { return mode; }
  bool isEncrypted() const override { return false; }
  void waitMessage(unsigned long) const override { ++waits; }
};

// One scripted handshake step: what evaluate returns and the status after;
// with raises, evaluate raises 300013 instead (keeping `pending` for the
// peer, as a library keeps its alert).
struct Step {
  Engine::Result result;
  std::string output;
  Engine::Result status;
  bool raises = false;
};

// Handshake steps come from `script`; the inputs are kept in `inputs`.
// After the handshake, encrypt makes an application record of its input and
// decrypt takes one record: application data gives its body, a handshake
// record (a post-handshake message) asks for the next record, an alert
// means the peer closed.
class ScriptedEngine : public Engine {
 public:
  explicit ScriptedEngine(duz::allocator& a) : Engine(a) {}
  std::deque<Step> script;
  std::vector<std::string> inputs;
  std::vector<size_t> encrypted;  // input length of each encrypt
  Result status = Initializing;
  size_t packetSize = 16384;
  std::string errorText = "scripted failure";
  bool errorStackCleared = false;
  std::string out;
  // What takePendingOutput hands out once.
  std::string pending;
  // decrypt gives an application record's body reversed, so that the
  // plaintext exists only behind the engine.
  bool reverses = false;

  Result getHandshakeStatus() override { return status; }
  size_t getPacketBufferSize() override { return packetSize; }
  Crypto::SSL::ContextHndl getContext() override { return Crypto::SSL::ContextHndl(); }
  Crypto::Configuration* getConfiguration() override { return nullptr; }
  Crypto::X509::CertificateHndl getPeerCertificate() override { return Crypto::X509::CertificateHndl(); }
  bool getCipherSuite(duz::string&) override { return false; }
  Type getType() override { return TypeInitiator; }
  void getErrorDescription(duz::string& errorTxt) override { errorTxt = errorText.c_str(); }
  void cleanErrorStack() override { errorStackCleared = true; }
  void shutdown(void*& outputData, size_t& outputLength) override {
    out = record(21, std::string("\x01\x00", 2));
    outputData = &out[0];
    outputLength = out.size();
  }
  bool takePendingOutput(void*& outputData, size_t& outputLength) override {
    if (pending.empty()) return false;
    give(pending, Ok, outputData, outputLength);
    pending.clear();
    return true;
  }
  Result evaluate(const void* in, size_t length, void*& outputData, size_t& outputLength) override {
    inputs.emplace_back(in == nullptr ? "" : std::string(static_cast<const char*>(in), length));
    if (script.empty()) return NotHandshaking;
    Step s = script.front();
    script.pop_front();
    status = s.status;
    if (s.raises) {
      duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorSSLHandshake());
      e << duz::msgarg_text("ErrorText", errorText.c_str(), false);
      duz::tThrow(e);
    }
    return give(s.output, s.result, outputData, outputLength);
  }
  Result encrypt(const void* in, size_t length, void*& outputData, size_t& outputLength) override {
    encrypted.push_back(length);
    return give(appRecord(std::string(static_cast<const char*>(in), length)), Ok, outputData, outputLength);
  }
  Result decrypt(const void* in, size_t length, void*& outputData, size_t& outputLength) override {
    std::string r(static_cast<const char*>(in), length);
    inputs.push_back(r);
    if (r.size() >= 5 && r[0] == 22) return give("", NeedUnwrap, outputData, outputLength);
    if (r.size() >= 5 && r[0] == 21) return give("", Closed, outputData, outputLength);
    std::string body = r.substr(5);
    if (reverses) std::reverse(body.begin(), body.end());
    return give(body, Ok, outputData, outputLength);
  }

 private:
  Result give(const std::string& bytes, Result r, void*& outputData, size_t& outputLength) {
    out = bytes;
    outputData = out.empty() ? nullptr : &out[0];
    outputLength = out.size();
    return r;
  }
};

// Hands out `engine` (one reference per call; none when it is null).
class FakeContext : public Crypto::SSL::Context {
 public:
  FakeContext(Crypto::SSL::ContextType ctype, duz::allocator& a) : Context(nullptr, ctype, a) {}
  ScriptedEngine* engine = nullptr;
  int enginesMade = 0;

  void initialize() override {}
  Crypto::SSL::EngineHndl createEngine(Engine::Type, duz::allocator&) override {
    if (engine == nullptr) return Crypto::SSL::EngineHndl();
    ++enginesMade;
    engine->addReference();
    return Crypto::SSL::EngineHndl(engine);
  }
  Crypto::Provider::Type getProviderType() override { return Crypto::Provider::TypeOpenSSL; }
  Crypto::X509::CertificateStoreHndl getKeyStore() override { return Crypto::X509::CertificateStoreHndl(); }
  void getErrorDescription(duz::string& errorTxt) override { errorTxt.clear(); }
};

// Hands out the context of each type and records which getter was asked.
class FakeConfiguration : public Crypto::Configuration {
 public:
  explicit FakeConfiguration(duz::allocator& a) : Configuration(a) {}
  Crypto::SSL::ContextHndl context;
  std::string asked;

  Crypto::ConfigurationHndl copy(duz::allocator&) override { return Crypto::ConfigurationHndl(); }
  void reconfigure() override {}
  void cleanup() override {}
  Crypto::SSL::ContextHndl getExternalSSLContext() override { return give("external"); }
  Crypto::SSL::ContextHndl getDatabaseReplicationSSLContext() override { return give("replication"); }
  Crypto::SSL::ContextHndl getInternalSSLContext() override { return give("internal"); }
  Crypto::SSL::ContextHndl getSystemPKISSLContext() override { return give("systempki"); }

 private:
  Crypto::SSL::ContextHndl give(const char* which) {
    asked = which;
    return context;
  }
};

}  // namespace filter_test
