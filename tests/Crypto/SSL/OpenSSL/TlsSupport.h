// What the TLS context and engine tests share: certificates and keys made
// once with the openssl command in a folder of their own, a certificate
// store over a PEM file standing in for the real store, configurations with
// the tests' settings, the library functions the tests read state with, and a
// pump that moves records between an initiator and an acceptor in memory
// one at a time, as the filter stream does.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/SSL/OpenSSL/Engine.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Crypto/X509/Doubles.h"
#include "duz/exception"
#include "duz/mem_ref"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/skip.h"

namespace tls_test {

using Crypto::SSL::Engine;
using Crypto::SSL::EngineHndl;
using Crypto::SSL::ContextHndl;

// Runs a shell command line with HOME set to home, so that the openssl
// command never reads or writes the real home directory.
inline bool run(const std::string& command, const std::string& home) {
  return std::system(("export HOME='" + home + "'; " + command).c_str()) == 0;
}


// The certificates, made once per test program. A key store file holds
// the certificate and its key, as the context reads them.
class Material {
 public:
  static const Material& get() {
    static std::unique_ptr<Material> material(new Material());
    return *material;
  }
  bool ok() const { return ok_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Signed by the test CA: CN=localhost with DNS:localhost and
  // DNS:*.wild.test; CN=client with DNS:client.test.
  std::string server() const { return file("server.pem"); }
  std::string client() const { return file("client.pem"); }
  // The test CA's certificate.
  std::string trust() const { return file("ca.pem"); }
  // Self-signed CN=localhost, DNS:localhost: trusted by nobody.
  std::string rogue() const { return file("rogue.pem"); }
  // Signed by the test CA, valid only in January 2020.
  std::string expired() const { return file("expired.pem"); }
  // Signed by the test CA with so many names that the certificate alone is
  // larger than one record.
  std::string big() const { return file("big.pem"); }
  // A readable file that holds no PEM object.
  std::string garbage() const { return file("garbage.pem"); }

 private:
  Material() : dir_("veldra-tls") {
    if (dir_.path().empty() || !run("openssl version >/dev/null 2>&1", dir_.path())) return;
    std::string bigNames = "DNS:localhost";
    for (int i = 0; i < 1200; ++i) bigNames += ",DNS:host" + std::to_string(i) + ".big.example.test";
    std::ofstream(file("ca.cnf")) << "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\n"
                                     "serial=serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n"
                                     "unique_subject=no\n[p]\ncommonName=supplied\n";
    std::ofstream(file("big.ext")) << "subjectAltName=" << bigNames << "\n";
    std::ofstream(file("garbage.pem")) << "this is no PEM file\n";
    const std::string q = " >/dev/null 2>&1";
    const std::string sign = "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key";
    const std::string script =
        "cd '" + dir_.path() + "' && touch index.txt && echo 01 > serial"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30"
        " -subj /CN=Veldra-Test-CA" + q +
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost -addext subjectAltName=DNS:localhost,DNS:*.wild.test" + q +
        " && " + sign + " -days 30 -in server.csr -out server.crt" + q +
        " && cat server.crt server.key > server.pem"
        " && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr"
        " -subj /CN=client -addext subjectAltName=DNS:client.test" + q +
        " && " + sign + " -days 30 -in client.csr -out client.crt" + q +
        " && cat client.crt client.key > client.pem"
        " && " + sign + " -startdate 20200101000000Z -enddate 20200201000000Z -in server.csr"
        " -out expired.crt" + q +
        " && cat expired.crt server.key > expired.pem"
        " && openssl req -x509 -key server.key -out rogue.crt -days 30 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost" + q +
        " && cat rogue.crt server.key > rogue.pem";
    ok_ = run(script, dir_.path());
    // The many names go in through an extension file: too long for -addext.
    ok_ = ok_ && run("cd '" + dir_.path() + "' && openssl req -new -key server.key -out big.csr"
                     " -subj /CN=big" + q + " && openssl x509 -req -in big.csr -CA ca.pem -CAkey ca.key"
                     " -set_serial 99 -days 30 -extfile big.ext -out big.crt" + q +
                     " && cat big.crt server.key > big.pem",
                     dir_.path());
  }

  veldra_test::TempDir dir_;
  bool ok_ = false;
};

// A certificate store over a PEM file, standing in for the real one: its own
// certificate exists when the file holds one; self-signed requests are only
// recorded.
class PemFileStore : public test::NullStore {
 public:
  PemFileStore(const char* name, duz::allocator& a) : NullStore(name, a) {}

  static std::vector<std::string>& selfSignedRequests() {
    static std::vector<std::string> requests;
    return requests;
  }
  static Crypto::X509::CertificateStoreHndl make(const char* name, duz::allocator& a) {
    Crypto::X509::CertificateStoreHndl h;
    new (h.mem_ref(sizeof(PemFileStore)), a, sizeof(PemFileStore)) PemFileStore(name, a);
    return h;
  }

  Crypto::X509::CertificateHndl getOwnCertificate() override {
    if (veldra_test::readFile(getName()).find("BEGIN CERTIFICATE") == std::string::npos)
      return Crypto::X509::CertificateHndl();
    return test::NameCertificate::create("own", "own", m_Allocator);
  }
  bool createSelfSignedCertificate(const char* subject) override {
    selfSignedRequests().push_back(subject != nullptr ? subject : "");
    return false;
  }
};

// Installs the PEM file store for the OpenSSL provider type while it lives.
class StoreFactoryScope {
 public:
  StoreFactoryScope()
      : previous_(Crypto::X509::CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL,
                                                             &PemFileStore::make)) {
    PemFileStore::selfSignedRequests().clear();
  }
  ~StoreFactoryScope() {
    Crypto::X509::CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, previous_);
  }

 private:
  Crypto::X509::CertificateStore::Factory previous_;
};

// A configuration with the initial settings, in the crypto allocator;
// nothing process-wide is read or changed.
inline Crypto::ConfigurationHndl makeBlankConfiguration() {
  Crypto::ConfigurationHndl h;
  duz::allocator& a = Crypto::getAllocator();
  new (h.mem_ref(), a, sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(a);
  return h;
}

// One side's settings.
struct Side {
  std::string keyStore;
  std::string trustStore;
  bool verify = true;
  std::string hostName;
  Crypto::SSL::ProtocolVersion minVersion = Crypto::SSL::TLS12;
  Crypto::SSL::ProtocolVersion maxVersion = Crypto::SSL::HIGHEST_AVAILABLE;
  std::string cipherSuites;
};

inline Crypto::ConfigurationHndl makeConfiguration(const Side& side) {
  Crypto::ConfigurationHndl c = makeBlankConfiguration();
  c->setNewExternalConfiguration("openssl", side.keyStore.c_str(), side.trustStore.c_str());
  c->setNewInternalConfiguration("openssl", side.keyStore.c_str(), side.trustStore.c_str());
  c->setExternalCertificateVerificationRequired(side.verify);
  c->setInternalCertificateVerificationRequired(side.verify);
  if (!side.hostName.empty()) c->setTargetPrincipalName(side.hostName.c_str());
  c->setSSLVersions(side.minVersion, side.maxVersion);
  c->setExternalSSLCipherSuites(side.cipherSuites.c_str());
  return c;
}

// A context over an initialised OpenSSL SSL_CTX, or the exception.
inline ContextHndl makeContext(Crypto::Configuration& configuration,
                               Crypto::SSL::ContextType type = Crypto::SSL::EXTERNAL) {
  ContextHndl h;
  duz::allocator& a = Crypto::getAllocator();
  new (h.mem_ref(sizeof(Crypto::SSL::OpenSSL::Context)), a, sizeof(Crypto::SSL::OpenSSL::Context))
      Crypto::SSL::OpenSSL::Context(&configuration, type, a);
  h->initialize();
  return h;
}

inline Crypto::SSL::OpenSSL::Context& openSSL(const ContextHndl& h) {
  return static_cast<Crypto::SSL::OpenSSL::Context&>(*h);
}
inline Crypto::SSL::OpenSSL::Engine& openSSL(const EngineHndl& h) {
  return static_cast<Crypto::SSL::OpenSSL::Engine&>(*h);
}

// Library functions outside the binding's table, looked up in the library
// the binding loaded.
template <class F>
F librarySymbol(const char* name) {
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  void* handle = dlopen(api.getSSLLibName().c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (handle != nullptr) dlclose(handle);
  return reinterpret_cast<F>(symbol);
}

// A server and a client context from two sides' settings.
struct ContextPair {
  ContextPair(const Side& serverSide, const Side& clientSide)
      : serverConfiguration(makeConfiguration(serverSide)),
        clientConfiguration(makeConfiguration(clientSide)),
        server(makeContext(*serverConfiguration)),
        client(makeContext(*clientConfiguration)) {}
  Crypto::ConfigurationHndl serverConfiguration, clientConfiguration;
  ContextHndl server, client;
};

// Requires OpenSSL and the openssl command (support/skip.h); the PEM file store
// serves the OpenSSL provider type meanwhile.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELDRA_REQUIRE(Crypto::Provider::OpenSSL::getInstance().isInitialized(),
                   "libssl/libcrypto of this build (OpenSSL cannot be loaded)");
    VELDRA_REQUIRE(Material::get().ok(), "the openssl command, able to make certificates");
  }
  StoreFactoryScope stores_;
};

// Bytes in flight in one direction, taken one record at a time.
class Wire {
 public:
  void put(const void* p, size_t n) {
    if (n > 0) bytes_.append(static_cast<const char*>(p), n);
  }
  bool take(std::string& record) {
    if (bytes_.size() < 5) return false;
    const size_t length = (static_cast<uint8_t>(bytes_[3]) << 8) | static_cast<uint8_t>(bytes_[4]);
    if (bytes_.size() < 5 + length) return false;
    record = bytes_.substr(0, 5 + length);
    bytes_.erase(0, 5 + length);
    return true;
  }
  bool empty() const { return bytes_.empty(); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// The two ends of one connection.
struct Connection {
  EngineHndl initiator;
  EngineHndl acceptor;
  Wire toAcceptor;
  Wire toInitiator;
  // What the initiator's last handshake call returned and put out.
  Engine::Result lastInitiatorResult = Engine::Initializing;
  size_t lastInitiatorOutput = 0;
  size_t largestAcceptorOutput = 0;

  Connection(const ContextHndl& client, const ContextHndl& server) {
    initiator = client->createEngine(Engine::TypeInitiator, Crypto::getAllocator());
    acceptor = server->createEngine(Engine::TypeAcceptor, Crypto::getAllocator());
  }

  // Runs the handshake record by record as the filters do; raises what an
  // engine raises. True when both ends finished.
  bool handshake() {
    void* out = nullptr;
    size_t n = 0;
    lastInitiatorResult = initiator->wrap(nullptr, 0, out, n);
    toAcceptor.put(out, n);
    std::string record;
    for (int step = 0; step < 100; ++step) {
      if (initiator->getHandshakeStatus() == Engine::Finished &&
          acceptor->getHandshakeStatus() == Engine::Finished)
        return true;
      bool moved = false;
      if (acceptor->getHandshakeStatus() != Engine::Finished && toAcceptor.take(record)) {
        out = nullptr;
        n = 0;
        const Engine::Result r = acceptor->unwrap(record.data(), record.size(), out, n);
        if (r != Engine::Finished && r != Engine::NeedWrap && r != Engine::NeedUnwrap) return false;
        toInitiator.put(out, n);
        if (n > largestAcceptorOutput) largestAcceptorOutput = n;
        moved = true;
      }
      if (initiator->getHandshakeStatus() != Engine::Finished && toInitiator.take(record)) {
        out = nullptr;
        n = 0;
        lastInitiatorResult = initiator->wrap(record.data(), record.size(), out, n);
        lastInitiatorOutput = n;
        if (lastInitiatorResult != Engine::Finished && lastInitiatorResult != Engine::NeedWrap &&
            lastInitiatorResult != Engine::NeedUnwrap)
          return false;
        toAcceptor.put(out, n);
        moved = true;
      }
      if (!moved) return false;
    }
    return false;
  }

  // Sends data from one end (chunks of the packet size) and returns what
  // the other end recovers from the records, as the filter's receive does.
  static std::string transfer(Engine& from, Engine& to, Wire& forward, Wire& back,
                              const std::string& data) {
    for (size_t offset = 0; offset < data.size();) {
      const size_t chunk = std::min(data.size() - offset, from.getPacketBufferSize());
      void* out = nullptr;
      size_t n = 0;
      if (from.wrap(data.data() + offset, chunk, out, n) != Engine::Ok) return "<wrap failed>";
      forward.put(out, n);
      offset += chunk;
    }
    std::string received, record;
    while (forward.take(record)) {
      void* out = nullptr;
      size_t n = 0;
      const Engine::Result r = to.unwrap(record.data(), record.size(), out, n);
      if (r == Engine::NeedWrap) {
        back.put(out, n);
      } else if (r == Engine::Ok) {
        received.append(static_cast<const char*>(out), n);
      } else if (r != Engine::NeedUnwrap) {
        return received + "<unwrap " + std::to_string(r) + ">";
      }
    }
    return received;
  }
  std::string toServer(const std::string& data) {
    return transfer(*initiator, *acceptor, toAcceptor, toInitiator, data);
  }
  std::string toClient(const std::string& data) {
    return transfer(*acceptor, *initiator, toInitiator, toAcceptor, data);
  }
};

}  // namespace tls_test
