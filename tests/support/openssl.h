// The `openssl` command for tests that check our files against it, and a
// small PKI made with it.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/run_program.h"
#include "support/skip.h"

namespace veldra_test {

// The command's path; empty when it is not installed.
inline std::string opensslProgram() {
  for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl"})
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// The allocation functions of the process's OpenSSL (CRYPTO_set_mem_functions
// of libcrypto.so.3, loaded here when it is not yet): false when the library
// is not there or has allocated already, as it takes them only before its
// first allocation.
typedef void* (*OpensslAllocate)(size_t, const char*, int);
typedef void* (*OpensslReallocate)(void*, size_t, const char*, int);
typedef void (*OpensslRelease)(void*, const char*, int);
inline bool setOpensslAllocator(OpensslAllocate allocate, OpensslReallocate reallocate, OpensslRelease release) {
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW);
  if (crypto == nullptr) return false;
  typedef int (*SetFunctions)(OpensslAllocate, OpensslReallocate, OpensslRelease);
  SetFunctions set = reinterpret_cast<SetFunctions>(::dlsym(crypto, "CRYPTO_set_mem_functions"));
  return set != nullptr && set(allocate, reallocate, release) == 1;
}

// Runs `openssl args`; the result as runProgram gives it.
inline ProgramResult openssl(const std::vector<std::string>& args) {
  TempDir scratch("openssl-out");
  return runProgram(opensslProgram(), args, scratch.path());
}

inline mode_t fileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A root CA, an intermediate CA under it and a leaf under that, made by the
// openssl command in a temporary folder: PEM and DER files of each, the
// keys, and PKCS#12 files of the leaf (passphrase "secret"): with the chain,
// without it, and without the key.
class Pki {
 public:
  static constexpr const char* kRoot = "CN=Test Root, O=Veldra Test, C=DE";
  static constexpr const char* kIntermediate = "CN=Test Intermediate, O=Veldra Test, C=DE";
  static constexpr const char* kLeaf = "CN=leaf.example, O=Veldra Test, C=DE";

  Pki() : dir_("pki") {}
  // False (with the reason in error()) when a command failed.
  bool make() {
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("root.key"), "-out", f("root.pem"),
                "-subj", "/C=DE/O=Veldra Test/CN=Test Root", "-days", "30", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
           run({"x509", "-in", f("root.pem"), "-outform", "DER", "-out", f("root.der")}) &&
           write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n") &&
           write("leaf.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") &&
           issue("intermediate", "/C=DE/O=Veldra Test/CN=Test Intermediate", "root", "ca.ext") &&
           issue("leaf", "/C=DE/O=Veldra Test/CN=leaf.example", "intermediate", "leaf.ext") &&
           concat("chain.pem", {"intermediate.pem", "root.pem"}) &&
           run({"pkcs12", "-export", "-inkey", f("leaf.key"), "-in", f("leaf.pem"), "-certfile", f("chain.pem"),
                "-passout", "pass:secret", "-out", f("leaf.p12")}) &&
           run({"pkcs12", "-export", "-inkey", f("leaf.key"), "-in", f("leaf.pem"), "-passout", "pass:secret",
                "-out", f("leaf-nochain.p12")}) &&
           run({"pkcs12", "-export", "-nokeys", "-in", f("root.pem"), "-passout", "pass:secret", "-out",
                f("root-nokey.p12")}) &&
           run({"pkcs12", "-export", "-inkey", f("root.key"), "-in", f("root.pem"), "-passout", "pass:", "-out",
                f("root.p12")});
  }
  std::string f(const std::string& name) const { return dir_.file(name); }
  const std::string& dir() const { return dir_.path(); }
  const std::string& error() const { return error_; }
  std::string read(const std::string& name) const { return readFile(f(name)); }
  bool run(const std::vector<std::string>& args) {
    ProgramResult r = openssl(args);
    if (r.status != 0) error_ = "openssl " + args[0] + ": " + r.err;
    return r.status == 0;
  }
  bool write(const std::string& name, const std::string& text) {
    FILE* out = std::fopen(f(name).c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    return ok;
  }

 private:
  bool issue(const std::string& name, const std::string& subject, const std::string& issuer, const char* ext) {
    return run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", f(name + ".key"), "-out", f(name + ".csr"),
                "-subj", subject}) &&
           run({"x509", "-req", "-in", f(name + ".csr"), "-CA", f(issuer + ".pem"), "-CAkey", f(issuer + ".key"),
                "-set_serial", name == "leaf" ? "3" : "2", "-days", "30", "-extfile", f(ext), "-out",
                f(name + ".pem")}) &&
           run({"x509", "-in", f(name + ".pem"), "-outform", "DER", "-out", f(name + ".der")});
  }
  bool concat(const std::string& name, const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += read(p);
    return write(name, all);
  }

  TempDir dir_;
  std::string error_;
};

// A suite over one Pki, made when the suite starts; its cases skip without
// the openssl command and fail when the Pki could not be made. A suite that
// needs more files makes them after this SetUpTestSuite and puts the reason
// in failure_ when it cannot.
class PkiSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    failure_.clear();
    if (opensslProgram().empty()) return;
    pki_ = new Pki;
    if (!pki_->make()) failure_ = pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static const Pki& pki() { return *pki_; }

 protected:
  // A suite's SetUp calls this first and goes on only while ready().
  void SetUp() override {
    VELDRA_REQUIRE(pki_ != nullptr, "the openssl command");
    ASSERT_TRUE(failure_.empty()) << failure_;
  }
  static bool ready() { return pki_ != nullptr && failure_.empty() && !IsSkipped() && !HasFatalFailure(); }

  static inline Pki* pki_ = nullptr;
  static inline std::string failure_;
};

}  // namespace veldra_test
