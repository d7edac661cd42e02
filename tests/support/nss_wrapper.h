// nss_wrapper (Debian package libnss-wrapper): a child process whose user
// and group lookups are answered from files of the test's own, so that no
// test reads the real password entry's home.
//
//   VELDRA_REQUIRE(!nssWrapperLibrary().empty(), "libnss-wrapper of this build");
//   runChild("Suite.Child", nssWrapperEnvironment(passwd, group));
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace veldra_test {

// The library of this build's word size; empty when it is not installed.
inline std::string nssWrapperLibrary() {
#if defined(__i386__)
  const char* library = "/usr/lib/i386-linux-gnu/libnss_wrapper.so";
#else
  const char* library = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
#endif
  return ::access(library, R_OK) == 0 ? library : std::string();
}

// The entries that preload it with the given files. The sanitizer runtime
// is then not the first library, which it need not be; asanOptions are
// added to the caller's ASAN_OPTIONS.
inline std::vector<std::string> nssWrapperEnvironment(const std::string& passwd, const std::string& group,
                                                      const std::string& asanOptions = std::string()) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + nssWrapperLibrary(), "NSS_WRAPPER_PASSWD=" + passwd, "NSS_WRAPPER_GROUP=" + group,
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0" + asanOptions};
}

}  // namespace veldra_test
