// The process-wide crypto configuration: what its initialisation takes from
// the password entry and the environment (run in children of this program
// under nss_wrapper, so the real home directory is never read), the handle
// slot, copying, and the locks it takes from several threads.
#include "Crypto/Configuration/DefaultConfiguration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Configuration/Support.h"
#include "duz/test_allocator.h"
#include "support/environment.h"
#include "support/run_program.h"

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using Crypto::DefaultConfiguration;
namespace P = Crypto::Provider;

namespace {

const char kChildEnv[] = "VELDRA_TEST_CRYPTO_DEFAULT_CHILD";

std::string nssWrapperLibrary() {
#if defined(__i386__)
  const char* library = "/usr/lib/i386-linux-gnu/libnss_wrapper.so";
#else
  const char* library = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
#endif
  return access(library, R_OK) == 0 ? library : std::string();
}

// Child side: initialises the process-wide configuration with the maker
// library's double in the state VELDRA_TEST_CRYPTO_DEFAULT_CHILD names
// ("up" or "down") and prints what it holds.
TEST(CryptoDefaultConfigurationChild, DISABLED_Print) {
  const char* state = getenv(kChildEnv);
  if (state == nullptr) GTEST_SKIP() << "runs only as the child of InitialisationFromTheEnvironment";
  config_test::LockwellState lwl;
  lwl.initializes = std::string(state) == "up";
  config_test::ProviderDoubles doubles(lwl);
  ConfigurationHndl h = Configuration::getConfiguration();
  ASSERT_TRUE(h.is_valid());
  printf("provider=%d\n", int(h->getProviderType()));
  printf("external=%s|%s\n", h->getExternalKeyStoreName(), h->getExternalTrustStoreName());
  printf("internal=%s|%s\n", h->getInternalKeyStoreName(), h->getInternalTrustStoreName());
  printf("zori=%s\n", h->getPathToZORIKeyFiles().c_str());
  printf("valid=%d%d\n", int(h->isExternalValid()), int(h->isInternalValid()));
  ConfigurationHndl again = Configuration::getConfiguration();
  printf("same=%d\n", int(again.get() == h.get()));
  fflush(stdout);
}

TEST(CryptoDefaultConfiguration, InitialisationFromTheEnvironment) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "nss_wrapper's own locks are not seen by ThreadSanitizer in the child";
#endif
  const std::string library = nssWrapperLibrary();
  if (library.empty()) GTEST_SKIP() << "libnss-wrapper is not installed for this architecture";
  veldra_test::TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string home = tmp.path() + "/pwhome";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string group = tmp.path() + "/group";
  const std::string mine = tmp.path() + "/passwd";
  const std::string others = tmp.path() + "/passwd-others";
  struct File {
    std::string path, text;
  };
  for (const File& f : {File{group, "grp:x:" + std::to_string(getgid()) + ":\n"},
                        // Entries of other users come first: the walk must pass them.
                        File{mine, "a:x:" + std::to_string(getuid() + 4242) + ":1:a:/elsewhere:/bin/sh\n" +
                                       "me:x:" + std::to_string(getuid()) + ":" +
                                       std::to_string(getgid()) + ":me:" + home + ":/bin/sh\n"},
                        File{others, "a:x:" + std::to_string(getuid() + 4242) + ":1:a:/elsewhere:/bin/sh\n"}}) {
    FILE* out = fopen(f.path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(f.text.c_str(), out);
    fclose(out);
  }
  veldra_test::EnvScope env;
  for (const char* v : {"PSEDIR", "QOR_RETRIEVAL_PATH", "DIR_GLOBAL", "QOR_DIR_GLOBAL"}) env.unset(v);

  const std::string pem = home + "/.ssl/key.pem|" + home + "/.ssl/trust.pem";
  const struct Case {
    const char* name;
    std::string passwd;
    const char* lwl;
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {"no PSEDIR", mine, "up", {"QOR_RETRIEVAL_PATH=/r"},
       "provider=1\nexternal=" + pem + "\ninternal=/r/ssl/key.pem|/r/ssl/trust.pem\n"
       "zori=kro/security/zori\nvalid=11\nsame=1\n"},
      {"PSEDIR without the library", mine, "down", {"PSEDIR=/s", "DIR_GLOBAL=/g/"},
       "provider=1\nexternal=" + pem + "\ninternal=|\nzori=/g/kro/security/zori\nvalid=11\nsame=1\n"},
      {"PSEDIR with the library", mine, "up",
       {"PSEDIR=/s", "QOR_RETRIEVAL_PATH=/r", "QOR_DIR_GLOBAL=/q"},
       "provider=2\nexternal=/s/qorcli.pse|/s/qorcli.pse\n"
       "internal=/s/qorsrv_internal.pse|/s/qorsrv_internal.pse\nzori=/q/kro/security/zori\n"
       "valid=11\nsame=1\n"},
      {"no password entry", others, "up", {},
       "provider=1\nexternal=|\ninternal=|\nzori=kro/security/zori\nvalid=11\nsame=1\n"},
  };
  for (const Case& c : cases) {
    veldra_test::TempDir scratch;
    std::vector<std::string> childEnv = {
        std::string(kChildEnv) + "=" + c.lwl, "LD_PRELOAD=" + library, "NSS_WRAPPER_PASSWD=" + c.passwd,
        "NSS_WRAPPER_GROUP=" + group, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    childEnv.insert(childEnv.end(), c.env.begin(), c.env.end());
    // HOME names a decoy: only the password entry counts.
    veldra_test::ProgramResult r = veldra_test::runProgram(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=CryptoDefaultConfigurationChild.DISABLED_Print",
         "--gtest_brief=1"},
        scratch.path(), tmp.path() + "/decoy-home", childEnv);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

}  // namespace
