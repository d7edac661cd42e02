// The home directory of the client runtime's tests: a temporary folder that
// the profile directory's test seam names before any test makes the
// runtime. The runtime is destroyed before the folder goes.
#include <sys/stat.h>

#include <memory>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "support/environment.h"

namespace runtime_test {

namespace {

std::unique_ptr<veldra_test::TempDir> s_folder;
std::string s_home;

class RuntimeHome : public ::testing::Environment {
 public:
  void SetUp() override {
    s_folder.reset(new veldra_test::TempDir);
    ASSERT_FALSE(s_folder->path().empty());
    s_home = s_folder->path() + "/home";
    ASSERT_EQ(mkdir(s_home.c_str(), 0700), 0);
    SecureStore::UserProfile::testing::overrideHomeDirectory(s_home.c_str());
  }
  void TearDown() override {
    VELDRA_DetachDynamicLibrary();
    SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
    s_folder.reset();
  }
};

::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new RuntimeHome);

}  // namespace

const std::string& home() { return s_home; }

std::string profileDir() { return s_home + "/.kro/" + tracectl_test::nodeName(); }

}  // namespace runtime_test
