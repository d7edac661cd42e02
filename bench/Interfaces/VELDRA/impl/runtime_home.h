// The client runtime of a benchmark program, with its profile directory in a
// folder of the program's own, never in the user's home. One RuntimeHome per
// program, made before the first benchmark runs: when the program ends it
// detaches the runtime, then removes the folder with everything in it.
#ifndef BENCH_INTERFACES_VELDRA_IMPL_RUNTIME_HOME_H
#define BENCH_INTERFACES_VELDRA_IMPL_RUNTIME_HOME_H

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "support/environment.h"

namespace runtime_home {

class RuntimeHome {
 public:
  // prefix names the folder (under $TEST_TMPDIR, $TMPDIR or /tmp).
  explicit RuntimeHome(const char* prefix) : m_folder(prefix) {
    SecureStore::UserProfile::testing::overrideHomeDirectory(m_folder.path().c_str());
  }
  ~RuntimeHome() {
    VELDRA_DetachDynamicLibrary();
    SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
  }
  RuntimeHome(const RuntimeHome&) = delete;
  RuntimeHome& operator=(const RuntimeHome&) = delete;

 private:
  veldra_test::TempDir m_folder;
};

// The process's client runtime, made on the first call.
inline VELDRA::ClientRuntime& clientRuntime() { return *VELDRA::GetClientRuntime(nullptr, 0); }

}  // namespace runtime_home

#endif
