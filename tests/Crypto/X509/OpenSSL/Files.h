// Keys, certificates and signatures made by the openssl command in a
// temporary folder, and reading them back through the bound library.
#ifndef TESTS_CRYPTO_X509_OPENSSL_FILES_H
#define TESTS_CRYPTO_X509_OPENSSL_FILES_H

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/OpenSSL/Principal.hpp"
#include "duz/mem_ref"
#include "support/environment.h"
#include "support/run_program.h"

namespace crypto_test {

inline std::string opensslProgram() {
  for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl"})
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// A folder for the files of one test suite, and the openssl command run in it.
class OpensslFolder {
 public:
  OpensslFolder() : dir_("ossl-x509") {}
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  // Runs openssl args (with the scratch folder as its home); standard
  // output, or "" with a test failure.
  std::string run(const std::vector<std::string>& args) const {
    veldra_test::TempDir scratch("ossl-out");
    veldra_test::ProgramResult r = veldra_test::runProgram(opensslProgram(), args, scratch.path(), scratch.path());
    EXPECT_EQ(r.status, 0) << "openssl " << args.front() << ": " << r.err;
    return r.status == 0 ? r.out : std::string();
  }
  // The text after "prefix" on the line that starts with it, to the line end.
  static std::string field(const std::string& text, const std::string& prefix) {
    size_t at = text.find(prefix);
    if (at == std::string::npos) return std::string();
    at += prefix.size();
    return text.substr(at, text.find('\n', at) - at);
  }

 private:
  veldra_test::TempDir dir_;
};

// A certificate of a PEM file, with a reference of the caller's.
inline Crypto::Provider::ossl::X509* readPemCertificate(Crypto::Provider::OpenSSL& api, const std::string& path) {
  Crypto::Provider::ossl::BIO* in = api.BIO_new_file(path.c_str(), "r");
  if (in == nullptr) return nullptr;
  Crypto::Provider::ossl::X509* x = api.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  api.BIO_free(in);
  return x;
}

// A principal built from text, in a handle.
inline Crypto::X509::PrincipalHndl principal(const char* text, duz::allocator& a) {
  Crypto::X509::PrincipalHndl h;
  new (h.mem_ref(sizeof(Crypto::X509::OpenSSL::Principal)), a, sizeof(Crypto::X509::OpenSSL::Principal))
      Crypto::X509::OpenSSL::Principal(text, Crypto::Provider::OpenSSL::getInstance(), a);
  return h;
}

}  // namespace crypto_test

#endif
