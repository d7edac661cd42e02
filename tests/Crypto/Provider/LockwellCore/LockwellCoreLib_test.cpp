// The run-time binding of the maker's crypto library, against builds of its
// stand-in. The binding is one per process, so every scenario runs in a
// child process of its own (re-executed, so that nothing another test
// loaded is there). A build opened by path first is what the binding then
// finds under the library's name "libqorcrypto.so".
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "duz/mem_ref"
#include "support/child.h"
#include "support/environment.h"

namespace {

using Crypto::Provider::LockwellCoreLib;
using crypto_test::Raised;
using crypto_test::raisedBy;

// Every statement the collector receives lands here, and linesWith searches it. The trace-level
// test runs in this process, so it clears the vector before its own statements.
std::vector<std::string> g_lines;

// Records each statement as topic|level|text (without its newline).
class Collector : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit Collector(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  // Strips one trailing newline so expected lines can be written without it. The level is stored
  // as its integer, so text "x\n" at level 3 on topic Crypto becomes "Crypto|3|x".
  bool doOutput(Diagnose::TraceStream& s, Diagnose::TraceLevel level, const char* text) override {
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    g_lines.push_back(std::string(s.getTopic().m_Topic.m_pTopicKey) + "|" +
                      std::to_string(static_cast<int>(level)) + "|" + line);
    return true;
  }
  void flush() override {}
  void shutdown() override {}
};

// Installs a collector; returns the handler it replaced.
Diagnose::TraceOutputHandlerHandle collect() {
  Collector* c = nullptr;
  Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(c);
  // The replaced handler is returned so restore can put it back; prepareChild discards it.
  return Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
}

void restore(Diagnose::TraceOutputHandlerHandle& previous) {
  // An invalid handle means no handler was installed before, so the default is reset rather than
  // installing an empty handle.
  if (previous.is_valid())
    Diagnose::TraceBaseOutputHandler::setOutputHandler(previous);
  else
    Diagnose::TraceBaseOutputHandler::resetOutputHandler();
}

// Lines (topic|level|text) that contain part.
std::vector<std::string> linesWith(const std::string& part) {
  std::vector<std::string> found;
  // Matches substrings, so a caller can pass a whole line or a fragment such as "not found!". The
  // size of the result says how often it was traced.
  for (const std::string& l : g_lines)
    if (l.find(part) != std::string::npos) found.push_back(l);
  return found;
}

// Every build has the same file name, so whichever one is preloaded answers to "libqorcrypto.so".
// For example, variant "fips" gives LOCKWELLCORE_DIR + "/variants/fips/libqorcrypto.so".
std::string build(const char* variant = nullptr) {
  std::string dir = LOCKWELLCORE_DIR;
  if (variant != nullptr) dir += std::string("/variants/") + variant;
  return dir + "/libqorcrypto.so";
}

// Traces collected at every level, the environment cleared of the
// binding's variables.
void prepareChild(veldra_test::EnvScope& env) {
  // Full debug on both topics lets statements of every level reach the collector, so tests can
  // count them.
  TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
  TRACE_LWL.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
  collect();
  // These variables steer where the binding looks, so clearing them means a scenario sees only the
  // ones it sets itself.
  for (const char* v : {"PSEDIR", "TAVO_INSTALLATION_PATH", "SID", "INSTANCE_NUMBER"}) env.unset(v);
}

// Opens a build by path: the binding's "libqorcrypto.so" then is that one.
void preload(const char* variant) { ASSERT_NE(::dlopen(build(variant).c_str(), RTLD_NOW | RTLD_LOCAL), nullptr); }

// Succeeds only if both streams stayed good and chmod worked. The mode is applied after writing,
// so a group-writable mode such as 0775 lands exactly as given.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return in && out && ::chmod(to.c_str(), mode) == 0;
}

// $root/t/ABC/KRO00/exe/libqorcrypto.so: a copy of a build, the installer's place.
std::string install(const std::string& root, const char* variant, mode_t fileMode = 0755, mode_t exeMode = 0755) {
  std::string path = root;
  // Plain mkdir expects each level not to exist yet, so install works once per fresh root.
  for (const char* part : {"/t", "/ABC", "/KRO00", "/exe"}) {
    path += part;
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  }
  // Only the innermost folder, exe, gets exeMode; the folders above keep what mkdir gave them. The
  // folder case of the refusal test relies on this.
  EXPECT_EQ(::chmod(path.c_str(), exeMode), 0);
  path += "/libqorcrypto.so";
  EXPECT_TRUE(copyFile(build(variant), path, fileMode));
  return path;
}

class LockwellCoreLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the test binary for a child, so nothing this process loaded
    // is present there. TearDown restores the previous style for the tests that follow.
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }
  std::string style_;
};

TEST_F(LockwellCoreLibTest, LoadsStartsAndRoutesTheLibrarysTraceOutput) {
  // preload has to come before getInstance so the binding resolves the library name to the default
  // build. Reading the last error clears it, so the third read gives "Unknown error" again. With
  // the library topic at Trace_None, the second failing open adds no line, and the count stays at
  // 1.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    veldra_test::TempDir psedir("lwl-psedir");
    prepareChild(env);
    env.set("PSEDIR", psedir.path().c_str());
    preload(nullptr);
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    ASSERT_NE(lib, nullptr);
    ASSERT_TRUE(LockwellCoreLib::isInitialized()) << (lib->getErrorText() ? lib->getErrorText() : "");
    EXPECT_EQ(LockwellCoreLib::getInstance(), lib);
    EXPECT_STREQ(lib->getLibraryName(), "libqorcrypto.so");
    EXPECT_EQ(lib->getPsedirName(), psedir.path());
    EXPECT_EQ(lib->getErrorText(), nullptr);
    EXPECT_EQ(lib->getFipsVersion(), nullptr);
    ASSERT_NE(lib->getVersion(), nullptr);
    EXPECT_EQ(std::string(lib->getVersion()).compare(0, 12, "LockwellCore"), 0);
    EXPECT_EQ(linesWith("Loaded LockwellCore version (" + std::string(lib->getVersion()) + ")").size(), 1u);
    EXPECT_EQ(linesWith("Crypto|3|Disabled FIPS 140-2 crypto kernel in LockwellCoreLib").size(), 1u);
    EXPECT_EQ(linesWith("Crypto|3|LockwellCoreLib initialized successfully").size(), 1u);

    // The library's errors, and its trace lines on the library's topic.
    duz::string text(Crypto::getAllocator());
    lib->getLastErrorText(text);
    EXPECT_STREQ(text.c_str(), "Unknown error");
    LockwellCoreRAW::s_SsfProfile* p = nullptr;
    EXPECT_EQ(lib->SsfOpenProfile("missing.pse", 0, nullptr, 0, nullptr, 0, &p), LockwellCoreRAW::LWL_ERR_PSE_NOT_FOUND);
    lib->getLastErrorText(text);
    EXPECT_EQ(std::string(text.c_str()), "cannot open PSE " + psedir.path() + "/missing.pse (ErrCode: 23)");
    EXPECT_EQ(linesWith("LockwellCore|1|[qorcrypto|SsfOpenProfile] cannot open PSE").size(), 1u);
    lib->getLastErrorText(text);  // the error was cleared
    EXPECT_STREQ(text.c_str(), "Unknown error");
    TRACE_LWL.m_Topic.setGlobalLevel(Diagnose::Trace_None);
    lib->SsfOpenProfile("missing.pse", 0, nullptr, 0, nullptr, 0, &p);
    EXPECT_EQ(linesWith("[qorcrypto|SsfOpenProfile]").size(), 1u);
  });
}

TEST_F(LockwellCoreLibTest, WithoutPsedirNothingIsOpened) {
  // Without PSEDIR, getInstance still returns an object but opens nothing, as the RTLD_NOLOAD
  // check shows. throwInitError then raises number 300005 with the same text.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    prepareChild(env);
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
    EXPECT_STREQ(lib->getErrorText(), "PSEDIR unknown or default PSEDIR not found in environment");
    EXPECT_EQ(lib->getVersion(), nullptr);
    EXPECT_EQ(::dlopen("libqorcrypto.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    const Raised r = raisedBy([] { LockwellCoreLib::throwInitError(); });
    EXPECT_EQ(r.number, 300005);
    EXPECT_EQ(r.errorText, "PSEDIR unknown or default PSEDIR not found in environment");
  });
}

TEST_F(LockwellCoreLibTest, SecondPlaceFromTheInstallersVariables) {
  // Nothing is preloaded, so loading by name fails first. The second place, made from
  // TAVO_INSTALLATION_PATH, SID and INSTANCE_NUMBER, is root/t/ABC/KRO00/exe/libqorcrypto.so. It
  // loads, and the library name then reports that full path.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    veldra_test::TempDir root("lwl-install");
    prepareChild(env);
    env.set("PSEDIR", root.path().c_str());
    const std::string path = install(root.path(), nullptr);
    env.set("TAVO_INSTALLATION_PATH", (root.path() + "/t").c_str());
    env.set("SID", "ABC");
    env.set("INSTANCE_NUMBER", "00");
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    EXPECT_TRUE(LockwellCoreLib::isInitialized());
    EXPECT_EQ(lib->getLibraryName(), path);
    // The first attempt's failure stays the last failure text.
    ASSERT_NE(lib->getErrorText(), nullptr);
    EXPECT_EQ(std::string(lib->getErrorText()).compare(0, 29, "Cannot load LockwellCoreLib: "), 0)
        << lib->getErrorText();
  });
}

TEST_F(LockwellCoreLibTest, SecondPlaceSkippedWhenAVariableIsUnset) {
  // SID is left unset, so the second place is never tried even though the file is there. The name
  // stays the plain one and the trace says why.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    veldra_test::TempDir root("lwl-install");
    prepareChild(env);
    env.set("PSEDIR", root.path().c_str());
    install(root.path(), nullptr);
    env.set("TAVO_INSTALLATION_PATH", (root.path() + "/t").c_str());
    env.set("INSTANCE_NUMBER", "00");
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
    EXPECT_STREQ(lib->getLibraryName(), "libqorcrypto.so");
    EXPECT_EQ(std::string(lib->getErrorText()).compare(0, 29, "Cannot load LockwellCoreLib: "), 0);
    EXPECT_EQ(linesWith("Crypto|3|not all environments variables are set for installer bypass").size(), 1u);
  });
}

TEST_F(LockwellCoreLibTest, SecondPlaceRefusedWhenNotAbsoluteOrWritableByOthers) {
  struct Case {
    const char* what;
    mode_t file, exe;
    bool relative;
    const char* reason;
  };
  // Each case breaks one rule for the second place: the file must not be writable by group or
  // others, nor may its folder be, and the path must be absolute. For example, file mode 0775 sets
  // the group write bit.
  const Case cases[] = {
      {"file writable by group", 0775, 0755, false, "is writable by group or others"},
      {"file writable by others", 0757, 0755, false, "is writable by group or others"},
      {"folder writable by others", 0755, 0777, false, "lies in a folder writable by group or others"},
      {"relative path", 0755, 0755, true, "is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The RTLD_NOLOAD check confirms that the refused file was never opened.
    VELDRA_EXPECT_IN_CHILD({
      veldra_test::EnvScope env;
      veldra_test::TempDir root("lwl-install");
      prepareChild(env);
      env.set("PSEDIR", root.path().c_str());
      install(root.path(), nullptr, c.file, c.exe);
      std::string base = root.path() + "/t";
      if (c.relative) {
        // Changing into root keeps the relative "t" naming the installed tree, so the refusal
        // comes from the form of the path and not from a missing file.
        ASSERT_EQ(::chdir(root.path().c_str()), 0);
        base = "t";
      }
      env.set("TAVO_INSTALLATION_PATH", base.c_str());
      env.set("SID", "ABC");
      env.set("INSTANCE_NUMBER", "00");
      LockwellCoreLib* lib = LockwellCoreLib::getInstance();
      EXPECT_FALSE(LockwellCoreLib::isInitialized());
      std::string error = lib->getErrorText() != nullptr ? lib->getErrorText() : "";
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(::dlopen((base + "/ABC/KRO00/exe/libqorcrypto.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    });
  }
}

TEST_F(LockwellCoreLibTest, OutdatedLibraryThrowsOnEveryCallAndStaysLoaded) {
  // The wrong-version build makes getInstance throw on each call. Two calls and two trace lines
  // show that each call checks the version again rather than caching the outcome.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    prepareChild(env);
    env.set("PSEDIR", "/s");
    preload("wrong-version");
    for (int call = 0; call < 2; ++call) {
      try {
        LockwellCoreLib::getInstance();
        ADD_FAILURE() << "no exception at call " << call;
      } catch (const Crypto::Exception& e) {  // raised as its family's base
        EXPECT_EQ(e.error_no(), Crypto::CryptoLibInvalidException::error_number);
      }
    }
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
    EXPECT_EQ(linesWith("Outdated qorcryptolib version found. Your version CryptoKernel 8.5.17 (stand-in) of qorcrypto "
                        "lib is out-of-maintenance and no longer supported. Please install a current version of "
                        "qorcrypto lib/LockwellCoreLib")
                  .size(),
              2u);
  });
}

TEST_F(LockwellCoreLibTest, MissingFunctionFailsTheStartAndEveryRetryReusesTheLibrary) {
  // Without SsfDigest the start fails with the SSL startup text. The second getInstance returns
  // the same object and tries again, shown by a second "not found!" line, and still fails.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    prepareChild(env);
    env.set("PSEDIR", "/s");
    preload("missing-function");
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
    EXPECT_STREQ(lib->getErrorText(), "Cannot initialize LockwellCoreLib libqorcrypto.so: SSL startup failed");
    EXPECT_EQ(linesWith("not found!"), std::vector<std::string>{"Crypto|1|Function SsfDigest not found!"});
    EXPECT_EQ(LockwellCoreLib::getInstance(), lib);
    EXPECT_EQ(linesWith("not found!").size(), 2u);  // retried
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
  });
}

TEST_F(LockwellCoreLibTest, FipsKernelAsTheLibraryReportsIt) {
  struct Case {
    const char* variant;
    const char* fipsVersion;
    const char* line;
  };
  const Case cases[] = {
      {"no-properties", nullptr, "Crypto|3|Disabled FIPS 140-2 crypto kernel in LockwellCoreLib"},
      {"fips", "LockwellCore FIPS 140-2 kernel 1.0 (stand-in)",
       "Crypto|3|Enabled FIPS 140-2 crypto kernel in LockwellCoreLib version (LockwellCore FIPS 140-2 kernel 1.0 "
       "(stand-in))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // Each build reports FIPS its own way. A library without it gives a null FIPS version and the
    // "Disabled" line; the fips build gives its version, repeated inside the "Enabled" line.
    VELDRA_EXPECT_IN_CHILD({
      veldra_test::EnvScope env;
      prepareChild(env);
      env.set("PSEDIR", "/s");
      preload(c.variant);
      LockwellCoreLib* lib = LockwellCoreLib::getInstance();
      ASSERT_TRUE(LockwellCoreLib::isInitialized());
      if (c.fipsVersion == nullptr) {
        EXPECT_EQ(lib->getFipsVersion(), nullptr);
      } else {
        EXPECT_STREQ(lib->getFipsVersion(), c.fipsVersion);
      }
      EXPECT_EQ(linesWith(c.line).size(), 1u);
    });
  }
}

// The process-wide configuration with the FIPS switch set as given.
void configureFips(bool on) {
  // Builds a DefaultConfiguration in memory the handle takes from the Crypto allocator, then
  // installs it as the process-wide configuration that the next getInstance reads.
  Crypto::ConfigurationHndl c;
  new (c.mem_ref(sizeof(Crypto::DefaultConfiguration)), Crypto::getAllocator(),
       sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(Crypto::getAllocator());
  c->setLwlFipsEnabled(on);
  Crypto::DefaultConfiguration::setConfigurationHndl(c);
}

TEST_F(LockwellCoreLibTest, FipsAskedOfALibraryWithoutItClosesItAndALaterCallLoadsIt) {
  // Asking the default build for FIPS fails the start and clears the function table, so qorcr_init
  // is null. Once the switch is off, getInstance on the same object starts it successfully.
  VELDRA_EXPECT_IN_CHILD({
    veldra_test::EnvScope env;
    prepareChild(env);
    env.set("PSEDIR", "/s");
    preload(nullptr);
    configureFips(true);
    LockwellCoreLib* lib = LockwellCoreLib::getInstance();
    EXPECT_FALSE(LockwellCoreLib::isInitialized());
    EXPECT_STREQ(lib->getErrorText(),
                 "FIPS 140-2 mode can not be enabled. Error during LockwellCoreLib initialization, see note 3029231");
    EXPECT_EQ(lib->qorcr_init, nullptr);  // closed: nothing of it stays in the table
    configureFips(false);
    EXPECT_EQ(LockwellCoreLib::getInstance(), lib);
    EXPECT_TRUE(LockwellCoreLib::isInitialized());
  });
}

TEST(LockwellCoreLibTrace, LevelsBetweenTheSystemAndTheLibrary) {
  struct Case {
    int level;
    int32_t library;
  };
  // Levels 1 to 3 pass through unchanged, 4 to 7 map to 5, and every other value, including
  // negatives and 8, maps to 1.
  const Case cases[] = {{-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 1}, {-4, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(LockwellCoreLib::convertTraceLevel(static_cast<Diagnose::TraceLevel>(c.level)), c.library) << c.level;

  Diagnose::TraceOutputHandlerHandle previous = collect();
  // At Trace_Info, getTraceLevel reports 3. The previous level is kept so it can be put back at
  // the end.
  int8_t before = TRACE_LWL.m_Topic.setGlobalLevel(Diagnose::Trace_Info);
  g_lines.clear();
  EXPECT_EQ(LockwellCoreLib::getTraceLevel(), 3);
  // Level 9 is out of range and traces "wrong trace level: 9" at level 1, which is the first
  // expected line.
  LockwellCoreLib::convertTraceLevel(static_cast<Diagnose::TraceLevel>(9));
  // trace returns its type unchanged. Only types 1 to 3 produce lines here, each formatted "[a|b]
  // c" at the type's own level.
  for (int32_t type : {0, 1, 2, 3, 4, 5, 6}) EXPECT_EQ(LockwellCoreLib::trace(type, "a", "b", "c"), type);
  // Null parts are written as empty, giving "[|] ".
  LockwellCoreLib::trace(1, nullptr, nullptr, nullptr);
  TRACE_LWL.m_Topic.setGlobalLevel(before);
  // Restored before comparing, so the tests that follow in this process trace as before even if
  // the comparison fails.
  restore(previous);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"LockwellCore|1|wrong trace level: 9", "LockwellCore|1|[a|b] c",
                                               "LockwellCore|2|[a|b] c", "LockwellCore|3|[a|b] c",
                                               "LockwellCore|1|[|] "}));
}

}  // namespace
