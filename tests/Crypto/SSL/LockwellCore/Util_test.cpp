// The TLS error line of the maker's crypto library, over its stand-in
// (whose printed TLS error is the thread's error lines). The binding is one
// per process: each case runs in a child process of its own.
#include <dlfcn.h>

#include <string>

#include "Crypto/Allocator.hpp"
#include "Crypto/SSL/LockwellCore/Util.hpp"
#include "support/child.h"
#include "support/environment.h"

namespace {

using Crypto::Provider::LockwellCoreLib;

// The binding over the stand-in, initialised.
LockwellCoreLib& binding(veldra_test::EnvScope& env) {
  // Settings go through env, which the calling case keeps for the whole of its child process.
  env.set("PSEDIR", "/s");
  env.unset("TAVO_INSTALLATION_PATH");
  // The library is loaded before getInstance, which must then report itself initialised.
  EXPECT_NE(::dlopen(LOCKWELLCORE_DIR "/libqorcrypto.so", RTLD_NOW | RTLD_LOCAL), nullptr);
  LockwellCoreLib* lib = LockwellCoreLib::getInstance();
  EXPECT_TRUE(LockwellCoreLib::isInitialized());
  return *lib;
}

// For each case the gtest death-test style is set to threadsafe, and the previous style is
// restored afterwards.
class LockwellCoreUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }
  std::string style_;
};

// With no error lines queued, the description adds its frame with empty lines and "Unknown error"
// to text, keeping what text held before. The code is 0.
TEST_F(LockwellCoreUtil, WithoutErrorsOnlyTheFrameAndUnknownError) {
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    LockwellCoreLib& api = binding(env);
    api.aux_free_error();
    Crypto::SSL::LockwellCore::Util util(Crypto::getAllocator(), api);
    duz::string text("before: ", Crypto::getAllocator());
    int code = -1;
    util.getErrorDescription(text, code);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text.c_str(), "before: SSL error [0]: , General error: Unknown error");
  });
}

// Two failing calls each leave a printed line. The lines are joined with commas, with a trailing
// comma before the frame, and the code is the general error. Getting the description takes the
// general error, so a second description finds none.
TEST_F(LockwellCoreUtil, PrintedLinesBecomeCommaSeparated) {
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    LockwellCoreLib& api = binding(env);
    api.aux_free_error();
    char buffer[4];
    api.qor_secin("", buffer, sizeof buffer);
    EXPECT_EQ(api.SSL_new(nullptr), nullptr);
    Crypto::SSL::LockwellCore::Util util(Crypto::getAllocator(), api);
    duz::string text(Crypto::getAllocator());
    int code = -1;
    util.getErrorDescription(text, code);
    EXPECT_EQ(code, LockwellCoreRAW::LWL_ERR_NOT_SUPPORTED);
    EXPECT_STREQ(text.c_str(),
                 "SSL error [3]: qor_secin: not supported by this library,SSL_new: not supported by this library,"
                 ", General error: not supported by this library (ErrCode: 3)");
    // The general error was taken: a second description finds none.
    duz::string again(Crypto::getAllocator());
    util.getErrorDescription(again, code);
    EXPECT_STREQ(again.c_str(), "SSL error [0]: , General error: Unknown error");
  });
}

// A profile name of 1101 bytes makes a printed line longer than 1023 bytes. The description keeps
// exactly its first 1023 bytes and then goes on with the general error's frame.
TEST_F(LockwellCoreUtil, APrintedDescriptionIsCutTo1023Bytes) {
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    LockwellCoreLib& api = binding(env);
    api.aux_free_error();
    const std::string name = "/" + std::string(1100, 'n');
    LockwellCoreRAW::s_SsfProfile* p = nullptr;
    api.SsfOpenProfile(name.c_str(), 0, nullptr, 0, nullptr, 0, &p);
    Crypto::SSL::LockwellCore::Util util(Crypto::getAllocator(), api);
    duz::string text(Crypto::getAllocator());
    int code = -1;
    util.getErrorDescription(text, code);
    const std::string all = text.c_str();
    const std::string printed = "SsfOpenProfile: cannot open PSE " + name;
    const size_t start = std::string("SSL error [0]: ").size();
    ASSERT_EQ(all.compare(0, start, "SSL error [0]: "), 0) << all.substr(0, 40);
    EXPECT_EQ(all.substr(start, 1023), printed.substr(0, 1023));
    EXPECT_EQ(all.substr(start + 1023, 17), ", General error: ");
  });
}

}  // namespace
