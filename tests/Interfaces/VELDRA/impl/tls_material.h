// The certificates of the client runtime's TLS tests and benchmarks, made
// with the openssl command (`req -x509` for the CA and for a self-signed
// stranger), and the process-wide crypto configuration pointed at them for
// a scope, so that nothing reads the stores in the real home.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "duz/mem_ref"
#include "support/environment.h"
#include "support/run_program.h"

namespace tls_runtime_test {

const char* const kOpenssl = "/usr/bin/openssl";

// A CA (req -x509), leaves signed by it and a self-signed stranger, each
// leaf also as a key store (certificate and key in one PEM file, as the
// OpenSSL context reads it). Every command runs with HOME in the folder.
class Certificates {
 public:
  Certificates() : dir_("veldra-tls-runtime") {}
  // False with the reason in failure when a command failed.
  bool make(std::string& failure) {
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Runtime Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"},
             failure))
      return false;
    // The stranger: a CA of its own that nobody trusts, and a server
    // certificate that names the loopback host correctly.
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              path("stranger.key"), "-out", path("stranger.pem"), "-days", "2", "-subj", "/CN=localhost", "-addext",
              "subjectAltName=DNS:localhost,IP:127.0.0.1"},
             failure))
      return false;
    writeFile(keyStore("stranger"),
              veldra_test::readFile(path("stranger.pem")) + veldra_test::readFile(path("stranger.key")));
    const struct {
      const char* name;
      const char* san;
    } leaves[] = {{"server", "DNS:localhost,DNS:db.test,IP:127.0.0.1"}, {"client", "DNS:client.test"}};
    for (const auto& l : leaves) {
      const std::string n = l.name;
      writeFile(path(n + ".ext"), std::string("subjectAltName=") + l.san +
                                      "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n");
      if (!run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                path(n + ".key"), "-out", path(n + ".csr"), "-subj", "/CN=" + n},
               failure) ||
          !run({"x509", "-req", "-in", path(n + ".csr"), "-days", "2", "-extfile", path(n + ".ext"), "-CA",
                path("ca.pem"), "-CAkey", path("ca.key"), "-set_serial", n == "server" ? "2" : "3", "-out",
                path(n + ".pem")},
               failure))
        return false;
      writeFile(keyStore(n), veldra_test::readFile(path(n + ".pem")) + veldra_test::readFile(path(n + ".key")));
    }
    return true;
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string keyStore(const std::string& leaf) const { return path(leaf + ".keystore.pem"); }
  // The CA's certificate; the stranger's own certificate trusts only it.
  std::string trustStore() const { return path("ca.pem"); }
  std::string strangerTrustStore() const { return path("stranger.pem"); }
  const std::string& dir() const { return dir_.path(); }

 private:
  bool run(const std::vector<std::string>& args, std::string& failure) {
    const veldra_test::ProgramResult r = veldra_test::runProgram(kOpenssl, args, dir_.path(), dir_.path());
    if (r.status == 0) return true;
    failure = "openssl " + args[0] + " failed: " + r.err;
    return false;
  }
  static void writeFile(const std::string& p, const std::string& text) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  }
  veldra_test::TempDir dir_;
};

// The process-wide crypto configuration for a scope: OpenSSL with the
// given key and trust store, standing in for the files in the user's home;
// the OpenSSL certificate store is installed as the process would install
// it. The previous configuration comes back at the end.
class ProcessStores {
 public:
  ProcessStores(const std::string& keyStore, const std::string& trustStore)
      : previous_(Crypto::DefaultConfiguration::getConfigurationHndl()) {
    Crypto::X509::CertificateStore::setFactoryIfAbsent(Crypto::Provider::TypeOpenSSL,
                                                       &Crypto::X509::OpenSSL::CertificateStore::create);
    duz::allocator& a = Crypto::getAllocator();
    Crypto::ConfigurationHndl h;
    new (h.mem_ref(), a, sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(a);
    h->setProviderType(Crypto::Provider::TypeOpenSSL);
    h->setExternalKeyStoreName(keyStore.c_str());
    h->setExternalTrustStoreName(trustStore.c_str());
    h->setExternalValid();
    h->setInternalValid();
    Crypto::DefaultConfiguration::setConfigurationHndl(h);
  }
  ~ProcessStores() { Crypto::DefaultConfiguration::setConfigurationHndl(previous_); }
  ProcessStores(const ProcessStores&) = delete;
  ProcessStores& operator=(const ProcessStores&) = delete;

 private:
  Crypto::ConfigurationHndl previous_;
};

}  // namespace tls_runtime_test
