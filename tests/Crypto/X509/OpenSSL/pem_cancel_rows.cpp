// PEM key stores in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): the store's own certificate read, a
// self-signed store and a PKCS#12 import written, and a TLS context made
// from a key and a trust store; each cancelled at every cancellation point
// it reaches. The key and certificate are made once by the openssl command.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "duz/mem_ref"
#include "support/cancel_calls.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/openssl.h"
#include "support/run_program.h"
#include "support/secret_watch.h"

namespace pem_cancel_rows {
namespace {

using PemStore = Crypto::X509::OpenSSL::CertificateStore;

const veldra_test::TempDir s_dir("pem-cancel");

std::string at(const std::string& name) { return s_dir.file(name); }

// key.pem: the key and its certificate; cert.pem: the certificate alone;
// key.p12: both, without a passphrase. Made once for all rows.
void makeKeyFiles() {
  if (veldra_test::readFile(at("key.pem")).find("CERTIFICATE") != std::string::npos) return;
  ASSERT_FALSE(veldra_test::opensslProgram().empty()) << "the openssl command is needed";
  ASSERT_EQ(veldra_test::openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("only.key"), "-out",
                                  at("cert.pem"), "-subj", "/C=DE/O=Veldra Test/CN=cancel.example", "-days", "30"})
                .status,
            0);
  ASSERT_EQ(veldra_test::openssl({"pkcs12", "-export", "-inkey", at("only.key"), "-in", at("cert.pem"), "-passout",
                                  "pass:", "-out", at("key.p12")})
                .status,
            0);
  FILE* out = std::fopen(at("key.pem").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::string text = veldra_test::readFile(at("only.key")) + veldra_test::readFile(at("cert.pem"));
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The allocator of the crypto objects, from the first row that reads the
// key on: it looks into every block given back for a line of the key's
// text, which a read must wipe first.
veldra_test::SecretWatch& keyWatch() {
  static veldra_test::SecretWatch* s_watch = [] {
    const std::string key = veldra_test::readFile(at("only.key"));
    const size_t line = key.find('\n', key.find('\n') + 1) + 1;  // the second line of base64
    veldra_test::SecretWatch* watch = new veldra_test::SecretWatch(key.substr(line, 64));
    Crypto::replaceAllocator(watch);
    return watch;
  }();
  return *s_watch;
}

// A folder of its own for a store the row writes, emptied.
std::string storeIn(const char* folder) {
  const std::string dir = at(folder);
  ::mkdir(dir.c_str(), 0700);
  for (const std::string& name : veldra_test::namesIn(dir)) std::remove((dir + "/" + name).c_str());
  return dir + "/store.pem";
}

bool ownCertificateOf(const std::string& store) {
  return PemStore::create(store.c_str(), Crypto::getAllocator())->getOwnCertificate().is_valid();
}

bool s_done = false;

const veldra_test::CancelPathRow s_own{{
    "PemStoreOwnCertificate",
    [] {
      makeKeyFiles();
      keyWatch();
      s_done = false;
    },
    [] { s_done = ownCertificateOf(at("key.pem")); },
    [] {
      EXPECT_TRUE(s_done);
      EXPECT_EQ(keyWatch().found, 0u) << "the key's text freed unwiped";
    },
}};

// A row of the native builds only: under user-mode emulation a 2048-bit key
// takes some 15 s, and the row's seven keys would pass a child's hang limit.
// The code it runs is the same on every build.
struct NativeRow {
  explicit NativeRow(veldra_test::CancelPath path) {
    if (!veldra_test::running_emulated()) veldra_test::CancelPathRow{std::move(path)};
  }
};

const NativeRow s_selfSigned{{
    "PemStoreSelfSigned",
    [] {
      storeIn("self-signed");
      s_done = false;
    },
    [] {
      s_done = PemStore::create(at("self-signed/store.pem").c_str(), Crypto::getAllocator())
                   ->createSelfSignedCertificate("CN=cancel.example, O=Veldra Test, C=DE");
    },
    [] {
      EXPECT_TRUE(s_done);
      EXPECT_EQ(veldra_test::namesIn(at("self-signed")), std::vector<std::string>{"store.pem"});
      EXPECT_EQ(veldra_test::fileMode(at("self-signed/store.pem")), 0600u);
      EXPECT_TRUE(ownCertificateOf(at("self-signed/store.pem")));
    },
}};

std::string s_blob;

const veldra_test::CancelPathRow s_import{{
    "PemStoreImportPKCS12",
    [] {
      makeKeyFiles();
      keyWatch();
      s_blob = veldra_test::readFile(at("key.p12"));
      storeIn("imported");
      s_done = false;
    },
    [] {
      s_done = PemStore::create(at("imported/store.pem").c_str(), Crypto::getAllocator())
                   ->importPKCS12(s_blob.data(), s_blob.size(), duz::string(Crypto::getAllocator()));
    },
    [] {
      EXPECT_TRUE(s_done);
      EXPECT_EQ(veldra_test::namesIn(at("imported")), std::vector<std::string>{"store.pem"});
      EXPECT_TRUE(ownCertificateOf(at("imported/store.pem")));
      EXPECT_EQ(keyWatch().found, 0u) << "the key's text freed unwiped";
    },
}};

// The process-wide configuration: the provider OpenSSL, key.pem as the key
// store and cert.pem as the trust store, verification on.
Crypto::ConfigurationHndl& configuration() {
  static Crypto::ConfigurationHndl s_configuration = [] {
    PemStore::install();
    Crypto::ConfigurationHndl c;
    new (c.mem_ref(sizeof(Crypto::DefaultConfiguration)), Crypto::getAllocator(),
         sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(Crypto::getAllocator());
    c->setProviderType(Crypto::Provider::TypeOpenSSL);
    c->setExternalKeyStoreName(at("key.pem").c_str());
    c->setExternalTrustStoreName(at("cert.pem").c_str());
    c->setExternalCertificateVerificationRequired(true);
    c->setExternalValid();
    return c;
  }();
  return s_configuration;
}

const veldra_test::CancelPathRow s_context{{
    "TlsContextFromKeyFiles",
    [] {
      makeKeyFiles();
      keyWatch();
      s_done = false;
    },
    [] {
      const Crypto::SSL::ContextHndl context =
          configuration()->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
      const auto* made = dynamic_cast<const Crypto::SSL::OpenSSL::Context*>(context.get());
      s_done = made != nullptr && made->getHandle() != nullptr;
    },
    [] {
      EXPECT_TRUE(s_done);
      EXPECT_EQ(keyWatch().found, 0u) << "the key's text freed unwiped";
    },
}};

}  // namespace
}  // namespace pem_cancel_rows
