// PSE stores of the maker's library (its stand-in, loaded from the build
// beside this program) in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a store opened and a self-signed store
// made, each cancelled at every cancellation point it reaches.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/X509/LockwellCore/FileBasedCertificateStore.hpp"
#include "duz/exception"
#include "support/cancel_calls.h"
#include "support/environment.h"

namespace pse_cancel_rows {
namespace {

using Store = Crypto::X509::LockwellCore::FileBasedCertificateStore;

const veldra_test::TempDir s_dir("pse-cancel");

const char kSubject[] = "CN=cancel.example, O=Veldra Test, C=DE";

// The stand-in of this build: <build>/platform/LockwellCore beside
// <build>/tests, where this program is.
std::string standInPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string path(self, size_t(n));
  path.resize(path.rfind('/'));
  path.resize(path.rfind('/'));
  return path + "/platform/LockwellCore/libqorcrypto.so";
}

// Once per process: the binding over the stand-in with the folder as its
// PSE directory, key generation capped at 1024 bits (fast under emulation).
void loadBinding() {
  static bool s_loaded = false;
  if (s_loaded) return;
  ::setenv("PSEDIR", s_dir.path().c_str(), 1);
  ::unsetenv("TAVO_INSTALLATION_PATH");
  ::setenv("QORCRYPTO_TEST_MAX_KEY_BITS", "1024", 1);
  ASSERT_NE(::dlopen(standInPath().c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << standInPath();
  Crypto::Provider::LockwellCoreLib::getInstance();
  ASSERT_TRUE(Crypto::Provider::LockwellCoreLib::isInitialized());
  s_loaded = true;
}

// A folder of its own for a PSE, emptied; the PSE's name in it.
std::string pseIn(const char* folder) {
  const std::string dir = s_dir.file(folder);
  ::mkdir(dir.c_str(), 0700);
  for (const std::string& name : veldra_test::namesIn(dir)) std::remove((dir + "/" + name).c_str());
  return dir + "/store.pse";
}

bool opens(const std::string& pse) {
  try {
    return Store::create(pse.c_str(), Crypto::getAllocator())->open();
  } catch (const duz::exception& e) {
    e.mark_processed();
    return false;
  }
}

bool s_done = false;

const veldra_test::CancelPathRow s_open{{
    "PseStoreOpen",
    [] {
      loadBinding();
      const std::string pse = s_dir.file("opened/store.pse");
      if (!opens(pse)) {
        ASSERT_TRUE(
            Store::create(pseIn("opened").c_str(), Crypto::getAllocator())->createSelfSignedCertificate(kSubject));
      }
      s_done = false;
    },
    [] { s_done = opens(s_dir.file("opened/store.pse")); },
    [] { EXPECT_TRUE(s_done); },
}};

const veldra_test::CancelPathRow s_create{{
    "PseStoreCreateSelfSigned",
    [] {
      loadBinding();
      pseIn("created");
      s_done = false;
    },
    [] {
      s_done = Store::create(s_dir.file("created/store.pse").c_str(), Crypto::getAllocator())
                   ->createSelfSignedCertificate(kSubject);
    },
    [] {
      EXPECT_TRUE(s_done);
      EXPECT_EQ(veldra_test::namesIn(s_dir.file("created")), std::vector<std::string>{"store.pse"});
      EXPECT_TRUE(opens(s_dir.file("created/store.pse")));
    },
}};

}  // namespace
}  // namespace pse_cancel_rows
