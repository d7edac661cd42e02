// Reaching the stand-in crypto library from tests: loading a build of it,
// its functions by name, the `openssl` command and a small PKI made with it.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Provider/LockwellCore/LockwellCoreRAW.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace lwl_test {

// The folder of the library and of its variants (wrong-version,
// missing-function, no-properties, fips).
inline std::string libraryPath(const char* variant = nullptr) {
  std::string dir = LOCKWELLCORE_DIR;
  if (variant != nullptr) dir += std::string("/variants/") + variant;
  return dir + "/libqorcrypto.so";
}

// The library, opened once (RTLD_LOCAL) and initialised; never closed.
inline void* library() {
  static void* handle = [] {
    void* h = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h != nullptr) {
      auto init = reinterpret_cast<decltype(&LockwellCoreRAW::qorcr_init)>(::dlsym(h, "qorcr_init"));
      init();
    }
    return h;
  }();
  return handle;
}

inline void* symbol(const char* name) {
  void* h = library();
  return h != nullptr ? ::dlsym(h, name) : nullptr;
}

}  // namespace lwl_test

// The library's function `name`, typed as the interface declares it.
#define LWL(name) (reinterpret_cast<decltype(&LockwellCoreRAW::name)>(::lwl_test::symbol(#name)))

namespace lwl_test {

inline std::string opensslProgram() {
  for (const char* p : {"/usr/bin/openssl", "/usr/local/bin/openssl"})
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// Runs `openssl args`; the result as veldra_test::runProgram gives it.
inline veldra_test::ProgramResult openssl(const std::vector<std::string>& args) {
  veldra_test::TempDir scratch("lwl-out");
  return veldra_test::runProgram(opensslProgram(), args, scratch.path());
}

inline mode_t fileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names and options, as arrays the library takes.
struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& w : words_) pointers_.push_back(&w[0]);
  }
  int32_t argc() const { return static_cast<int32_t>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// A root CA, an intermediate CA under it and a leaf under that, made by the
// openssl command in a temporary folder: PEM and DER files of each, the
// keys, and PKCS#12 files of the leaf (passphrase "secret"): with the chain,
// without it, and without the key.
class Pki {
 public:
  static constexpr const char* kRoot = "CN=Test Root, O=Veldra Test, C=DE";
  static constexpr const char* kIntermediate = "CN=Test Intermediate, O=Veldra Test, C=DE";
  static constexpr const char* kLeaf = "CN=leaf.example, O=Veldra Test, C=DE";

  Pki() : dir_("lwl-pki") {}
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
  std::string read(const std::string& name) const { return veldra_test::readFile(f(name)); }
  bool run(const std::vector<std::string>& args) {
    veldra_test::ProgramResult r = openssl(args);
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

  veldra_test::TempDir dir_;
  std::string error_;
};

}  // namespace lwl_test
