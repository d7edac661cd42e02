// The client runtime of the fuzz targets, made once with its profile
// directory under a fresh temporary home (never the real one).
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

namespace fuzz_support {

inline char* fuzzHome() {
  static char home[] = "/tmp/veldra-fuzz-home-XXXXXX";
  return home;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline VELDRA::ClientRuntime& runtime() {
  static VELDRA::ClientRuntime* made = [] {
    if (mkdtemp(fuzzHome()) == nullptr) abort();
    // The home goes when the program ends.
    atexit([] { nftw(fuzzHome(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
    const char* home = fuzzHome();
    SecureStore::UserProfile::testing::overrideHomeDirectory(home);
    VELDRA::ClientRuntime* r = VELDRA::GetClientRuntime(nullptr, 0);
    if (r == nullptr) abort();
    return r;
  }();
  return *made;
}

}  // namespace fuzz_support
