// What the configuration tests share: a recorder of the crypto topic's
// trace lines, a maker-library provider double whose availability the test
// sets, configurations made in an allocator, and the error an operation
// raises.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/FakeProvider.h"
#include "Crypto/Trace.hpp"
#include "duz/exception"
#include "duz/mem_ref"
#include "duz/stdexcept"
#include "Crypto/Common/Exception.hpp"

namespace config_test {

// Records the crypto topic's lines at level (and the runtime's at none).
class CryptoTrace {
 public:
  explicit CryptoTrace(Diagnose::TraceLevel level) : recorder_(0) {
    level_ = TRACE_CRYPTO.m_Topic.setGlobalLevel(level);
  }
  ~CryptoTrace() { TRACE_CRYPTO.m_Topic.setGlobalLevel(level_); }
  std::string text() { return recorder_.handler->all(); }
  bool has(const std::string& line) { return text().find(line) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> lock(recorder_.handler->m);
    recorder_.handler->chunks.clear();
  }

 private:
  basis_test::ScopedTraceRecorder recorder_;
  int8_t level_;
};

// The maker library's provider as the test wants it: available or not,
// with a load error or none.
struct LockwellState {
  bool installed = true;
  bool initializes = true;
  const char* loadError = nullptr;
  void (*onInitialize)() = nullptr;
};
inline LockwellState& lockwell() {
  static LockwellState state;
  return state;
}

inline Crypto::Provider::Provider* makeLockwell(duz::allocator& a) {
  provider_test::FakeProvider* p = new (a.allocate(sizeof(provider_test::FakeProvider)))
      provider_test::FakeProvider(a, Crypto::Provider::TypeLockwellCore);
  p->initializes = lockwell().initializes;
  p->loadError = lockwell().loadError;
  p->onInitialize = lockwell().onInitialize;
  return p;
}

inline Crypto::Provider::Provider* makeOpenSSL(duz::allocator& a) {
  return new (a.allocate(sizeof(provider_test::FakeProvider)))
      provider_test::FakeProvider(a, Crypto::Provider::TypeOpenSSL);
}

// Installs the doubles for both provider types for a scope (fresh
// instances at both ends) and gives the previous factories back.
class ProviderDoubles {
 public:
  explicit ProviderDoubles(LockwellState state = LockwellState()) {
    lockwell() = state;
    Crypto::Provider::Provider::shutdown();
    openssl_ = Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, &makeOpenSSL);
    lwl_ = Crypto::Provider::Provider::setFactory(
        Crypto::Provider::TypeLockwellCore, state.installed ? &makeLockwell : nullptr);
  }
  ~ProviderDoubles() {
    Crypto::Provider::Provider::shutdown();
    Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, openssl_);
    Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeLockwellCore, lwl_);
  }
  // The double currently made for a type (made now when needed).
  static provider_test::FakeProvider* instance(Crypto::Provider::Type type) {
    return static_cast<provider_test::FakeProvider*>(Crypto::Provider::Provider::getInstance(type));
  }

 private:
  Crypto::Provider::Provider::Factory openssl_;
  Crypto::Provider::Provider::Factory lwl_;
};

// A TLS context double: counts what is made and initialised; initialize
// raises ErrorSSLCreateContextGeneric while failInitialize is set.
struct ContextCounts {
  std::atomic<int> made{0};
  std::atomic<int> initialised{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> failInitialize{false};
  // Called first by every initialize (null: nothing).
  std::atomic<void (*)()> onInitialize{nullptr};
};
inline ContextCounts& contexts() {
  static ContextCounts counts;
  return counts;
}

class FakeContext : public Crypto::SSL::Context {
 public:
  FakeContext(Crypto::Configuration* c, Crypto::SSL::ContextType t, duz::allocator& a,
              Crypto::Provider::Type provider)
      : Crypto::SSL::Context(c, t, a), provider_(provider) {
    ++contexts().made;
  }
  ~FakeContext() override { ++contexts().destroyed; }
  void initialize() override {
    if (void (*hook)() = contexts().onInitialize.load()) hook();
    if (contexts().failInitialize)
      duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLCreateContextGeneric()));
    ++contexts().initialised;
  }
  Crypto::SSL::EngineHndl createEngine(Crypto::SSL::Engine::Type, duz::allocator&) override {
    return Crypto::SSL::EngineHndl();
  }
  Crypto::Provider::Type getProviderType() override { return provider_; }
  Crypto::X509::CertificateStoreHndl getKeyStore() override {
    return Crypto::X509::CertificateStoreHndl();
  }
  void getErrorDescription(duz::string& text) override { text.clear(); }

 private:
  Crypto::Provider::Type provider_;
};

template <Crypto::Provider::Type T>
Crypto::SSL::ContextHndl makeFakeContext(Crypto::Configuration& c, Crypto::SSL::ContextType t,
                                         duz::allocator& a) {
  Crypto::SSL::ContextHndl h;
  new (h.mem_ref(), a, sizeof(FakeContext)) FakeContext(&c, t, a, T);
  return h;
}

// Installs the context doubles for both provider types for a scope, with
// the counts at zero.
class ContextDoubles {
 public:
  ContextDoubles() {
    contexts().made = contexts().initialised = contexts().destroyed = 0;
    contexts().failInitialize = false;
    contexts().onInitialize = nullptr;
    openssl_ = Crypto::Configuration::setContextFactory(Crypto::Provider::TypeOpenSSL,
                                                        &makeFakeContext<Crypto::Provider::TypeOpenSSL>);
    lwl_ = Crypto::Configuration::setContextFactory(
        Crypto::Provider::TypeLockwellCore, &makeFakeContext<Crypto::Provider::TypeLockwellCore>);
  }
  ~ContextDoubles() {
    contexts().onInitialize = nullptr;
    Crypto::Configuration::setContextFactory(Crypto::Provider::TypeOpenSSL, openssl_);
    Crypto::Configuration::setContextFactory(Crypto::Provider::TypeLockwellCore, lwl_);
  }

 private:
  Crypto::Configuration::ContextFactory openssl_;
  Crypto::Configuration::ContextFactory lwl_;
};

// A configuration with the initial settings, in a.
inline Crypto::ConfigurationHndl makeDefault(duz::allocator& a) {
  Crypto::ConfigurationHndl h;
  new (h.mem_ref(), a, sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(a);
  return h;
}

// A process-wide configuration as initialisation leaves it: valid, with
// provider, in a.
inline Crypto::ConfigurationHndl makeProcessWide(duz::allocator& a, Crypto::Provider::Type provider,
                                                 const char* key, const char* trust) {
  Crypto::ConfigurationHndl h = makeDefault(a);
  h->setProviderType(provider);
  h->setExternalKeyStoreName(key);
  h->setExternalTrustStoreName(trust);
  h->setExternalValid();
  h->setInternalValid();
  return h;
}

// Puts a configuration into the process-wide slot for a scope and restores
// what was there.
class ProcessConfiguration {
 public:
  explicit ProcessConfiguration(Crypto::ConfigurationHndl h)
      : previous_(Crypto::DefaultConfiguration::getConfigurationHndl()) {
    Crypto::DefaultConfiguration::setConfigurationHndl(h);
  }
  ~ProcessConfiguration() { Crypto::DefaultConfiguration::setConfigurationHndl(previous_); }

 private:
  Crypto::ConfigurationHndl previous_;
};

}  // namespace config_test
