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
#include "support/openssl.h"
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

// The openssl command and the small PKI made with it (support/openssl.h).
using veldra_test::fileMode;
using veldra_test::openssl;
using veldra_test::opensslProgram;
using veldra_test::Pki;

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

}  // namespace lwl_test
