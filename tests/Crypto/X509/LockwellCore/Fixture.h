// What the tests of the PSE stores share: the maker's library binding over
// the stand-in in a child process, a test PKI made by the openssl command
// once per suite, and the openssl command as the oracle.
//
// The binding is one per process: each case runs in a forked child (death
// test style "fast", so that the child sees the PKI the suite made). Folders
// are made by the test body, before the child, so that they are removed.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/X509/LockwellCore/FileBasedCertificateStore.hpp"
#include "duz/exception"
#include "duz/mem_ref"
#include "platform/LockwellCore/StandIn.hpp"
#include "support/child.h"
#include "support/environment.h"

namespace lwl_store_test {

using Crypto::Provider::LockwellCoreLib;
using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStoreHndl;
using Store = Crypto::X509::LockwellCore::FileBasedCertificateStore;

// In the child: the binding over the stand-in with PSEDIR = psedir (unset
// when empty); key generation capped at 1024 bits (fast under emulation).
inline void loadBinding(const std::string& psedir) {
  if (psedir.empty())
    ::unsetenv("PSEDIR");
  else
    ::setenv("PSEDIR", psedir.c_str(), 1);
  ::unsetenv("TAVO_INSTALLATION_PATH");
  ::setenv("QORCRYPTO_TEST_MAX_KEY_BITS", "1024", 1);
  ASSERT_NE(::dlopen(lwl_test::libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
  LockwellCoreLib::getInstance();
  ASSERT_TRUE(LockwellCoreLib::isInitialized());
}

// In the child: the process-wide configuration with the provider type and
// the external key store name given, its external side valid.
inline void configure(Crypto::Provider::Type type, const std::string& keyStore) {
  Crypto::ConfigurationHndl c;
  new (c.mem_ref(sizeof(Crypto::DefaultConfiguration)), Crypto::getAllocator(),
       sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(Crypto::getAllocator());
  c->setProviderType(type);
  c->setExternalKeyStoreName(keyStore.c_str());
  c->setExternalValid();
  Crypto::DefaultConfiguration::setConfigurationHndl(c);
}

inline CertificateStoreHndl makeStore(const std::string& name) {
  return Store::create(name.c_str(), Crypto::getAllocator());
}
inline Store& lwl(const CertificateStoreHndl& h) { return static_cast<Store&>(*h); }

// The subject line of the own certificate of a PSE file, as openssl reads
// it with an empty password ("" when it cannot).
inline std::string opensslSubject(const std::string& pse) {
  veldra_test::ProgramResult r =
      lwl_test::openssl({"pkcs12", "-in", pse, "-passin", "pass:", "-nokeys", "-clcerts"});
  size_t at = r.out.find("subject=");
  return r.status != 0 || at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
}

inline std::string bytesOf(const std::string& path) { return veldra_test::readFile(path); }

inline ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The suite's PKI (see lwl_test::Pki): root, intermediate and leaf, made
// once; skips the case when the openssl command is missing.
class PseStoreTest : public veldra_test::PkiSuite {
 public:
  void SetUp() override {
    PkiSuite::SetUp();
    if (!ready()) return;
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    if (!style_.empty()) GTEST_FLAG_SET(death_test_style, style_);
  }
  std::string style_;
};

}  // namespace lwl_store_test
