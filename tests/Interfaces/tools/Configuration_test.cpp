// The trace settings records in this process: the home directory comes from
// the profile directory's test seam; what is stored is read back from the
// data file by the test's own reader (tracectl_sandbox.h).
#include "Interfaces/tools/Configuration.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "duz/exception"

namespace {

using VELDRA::Configuration;
namespace UP = SecureStore::UserProfile;

// The whole text left in the error buffer when another user is named; the tests compare it with
// EXPECT_STREQ, so it must match exactly.
const char kImpersonation[] = "profile path error: Impersonation not supported, use sudo on this platform";

// Each test gets a fresh home directory in its own temporary directory, so records written by one
// test never reach the next.
class TraceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    home_ = tmp_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    // Points the profile path code at this home, so the data file is the one dataFile() spells
    // out; TearDown passes nullptr to undo the override.
    UP::testing::overrideHomeDirectory(home_.c_str());
    // Shortens the retry wait for the test; TearDown puts back 600000, so later code in the
    // process sees the long wait again.
    rezozeve_testSetRetryWait(1000);
  }
  void TearDown() override {
    rezozeve_testSetRetryWait(600000);
    UP::testing::overrideHomeDirectory(nullptr);
  }
  std::string dataFile() const { return home_ + "/.kro/" + tracectl_test::nodeName() + "/ZORI_KRO.DAT"; }
  std::map<std::string, std::string> records() const { return tracectl_test::storedRecords(dataFile()); }

  veldra_test::TempDir tmp_;
  std::string home_;
  char text_[1024];
  char error_[512];
};

TEST_F(TraceSettings, ANewUser) {
  // Presetting "old" shows that a missing record clears the buffer rather than leaving it
  // untouched.
  strcpy(text_, "old");
  EXPECT_EQ(Configuration::getTraceFlags(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 0);
  EXPECT_STREQ(text_, "");
  // A read of flags that finds no record creates no data file.
  EXPECT_EQ(access(dataFile().c_str(), F_OK), -1) << "reading stores nothing";
  // Without an error buffer the missing record is a failure.
  EXPECT_EQ(Configuration::getTraceFlags(nullptr, "ODBC", nullptr, text_, sizeof text_, nullptr, 0), 1);

  // Unlike the flags, a missing file name is answered with the default, and that default is then
  // stored as a record.
  EXPECT_EQ(Configuration::getTraceFileName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 0);
  EXPECT_STREQ(text_, "veldratrace-%p.prt");
  EXPECT_EQ(records(), (std::map<std::string, std::string>{{"KRO/ODBC/TRACEFILENAME", "veldratrace-%p.prt"}}));
}

TEST_F(TraceSettings, RecordKeysAndValues) {
  // A null or empty application both map to KRO/VELDRA: "c:a" stored here is overwritten by "" two
  // lines on, and an empty user reaches the same records as a null one.
  EXPECT_EQ(Configuration::setTraceFlags(nullptr, "", nullptr, "c:a", error_, sizeof error_), 0);
  EXPECT_EQ(Configuration::setTraceFlags("", "ODBC", "", "d", error_, sizeof error_), 0);
  EXPECT_EQ(Configuration::setTraceFlags(nullptr, nullptr, nullptr, "", error_, sizeof error_), 0);
  EXPECT_EQ(Configuration::setTraceFileName(nullptr, "ODBC", nullptr, "/tmp/\xc3\xa9-%p.prt", error_, sizeof error_), 0);
  // A byte that is no UTF-8 counts as a one-byte character.
  EXPECT_EQ(Configuration::setProfileFileName(nullptr, "ODBC", nullptr, "/tmp/\xe9.prt", error_, sizeof error_), 0);
  EXPECT_EQ(records(), (std::map<std::string, std::string>{{"KRO/VELDRA/TRACEFLAGS", ""},
                                                            {"KRO/ODBC/TRACEFLAGS", "d"},
                                                            {"KRO/ODBC/TRACEFILENAME", "/tmp/\xc3\xa9-%p.prt"},
                                                            {"KRO/ODBC/PROFILEFILENAME", "/tmp/\xc3\xa9.prt"}}));
  strcpy(text_, "old");
  // An empty application reads the KRO/VELDRA record stored as "" above.
  EXPECT_EQ(Configuration::getTraceFlags(nullptr, "", nullptr, text_, sizeof text_, error_, sizeof error_), 0);
  EXPECT_STREQ(text_, "") << "an empty record is not a missing one";
  EXPECT_EQ(Configuration::getTraceFileName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 0);
  EXPECT_STREQ(text_, "/tmp/\xc3\xa9-%p.prt");
}

TEST_F(TraceSettings, LongValuesAreCutToTheBuffer) {
  const std::string value(2000, 'c');
  // A 2000-byte flags value is stored whole.
  ASSERT_EQ(Configuration::setTraceFlags(nullptr, "ODBC", nullptr, value.c_str(), error_, sizeof error_), 0);
  char buffer[1024];
  // Reading it into 1024 bytes yields the first 1023 and the terminator, and still returns 0:
  // cutting is not an error.
  EXPECT_EQ(Configuration::getTraceFlags(nullptr, "ODBC", nullptr, buffer, sizeof buffer, error_, sizeof error_), 0);
  EXPECT_EQ(std::string(buffer), value.substr(0, 1023));

  const std::string name(1024, 'n');
  // A 1024-character file name is refused, unlike the long flags, and so is a null name; neither
  // leaves a record, not even the default.
  EXPECT_EQ(Configuration::setTraceFileName(nullptr, "ODBC", nullptr, name.c_str(), error_, sizeof error_), 1);
  EXPECT_EQ(Configuration::setTraceFileName(nullptr, "ODBC", nullptr, nullptr, error_, sizeof error_), 1);
  EXPECT_EQ(records().count("KRO/ODBC/TRACEFILENAME"), 0u);
}

TEST_F(TraceSettings, FullNames) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Cases run in order against one record: the first, with nothing stored, tests the default; each
  // later case overwrites the record.
  struct {
    const char* stored;
    int result;
    std::string full;
  } cases[] = {{nullptr, 1, ""},  // the default "veldraprofile-%p.prt" is not absolute
               {"/tmp/p-%p.prt", 0, "/tmp/p-%p.prt"},
               {"./p.prt", 0, std::string(cwd) + "/p.prt"},
               {".\\p.prt", 0, std::string(cwd) + "/p.prt"},
               {"p.prt", 1, ""},
               {"../p.prt", 1, ""}};
  for (const auto& c : cases) {
    if (c.stored != nullptr) {
      ASSERT_EQ(Configuration::setProfileFileName(nullptr, "ODBC", nullptr, c.stored, error_, sizeof error_), 0);
    }
    char full[1024] = "";
    strcpy(error_, "");
    EXPECT_EQ(Configuration::getFullProfileFileName(nullptr, "ODBC", nullptr, full, sizeof full, error_, sizeof error_),
              c.result)
        << (c.stored ? c.stored : "default");
    EXPECT_EQ(std::string(full), c.full);
    // Even a failed expansion leaves the error buffer empty.
    EXPECT_STREQ(error_, "");
  }
  // The last stored name stays stored although expanding it failed.
  EXPECT_EQ(records().at("KRO/ODBC/PROFILEFILENAME"), "../p.prt");
  // The expansion is checked against the caller's length.
  char small[8];
  // The working directory plus "/p.prt" cannot fit in 8 bytes, so this returns 1; no error buffer
  // is given.
  EXPECT_EQ(Configuration::getFullFileName(nullptr, nullptr, nullptr, "./p.prt", small, sizeof small, nullptr, 0), 1);
  // The default trace file name is relative, so the full form fails, yet the default record is
  // stored all the same.
  EXPECT_EQ(Configuration::getFullTraceFileName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_),
            1);
  EXPECT_EQ(records().at("KRO/ODBC/TRACEFILENAME"), "veldratrace-%p.prt");
}

TEST_F(TraceSettings, SharedMemoryNames) {
  EXPECT_EQ(Configuration::getSharedMemoryName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 0);
  // The application name is lowercased into the shared memory name; a null one gives the VELDRA
  // form.
  EXPECT_STREQ(text_, "odbctrace.shm");
  EXPECT_EQ(Configuration::getSharedMemoryName(nullptr, nullptr, nullptr, text_, sizeof text_, error_, sizeof error_),
            0);
  EXPECT_STREQ(text_, "veldratrace.shm");
  EXPECT_EQ(records().at("KRO/ODBC/TRACESHAREDMEMORY"), "odbctrace.shm");
  // The full shared memory name fails where the plain one succeeds.
  EXPECT_EQ(Configuration::getFullSharedMemoryName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_),
            1);
}

TEST_F(TraceSettings, AnotherUserIsRefusedEverywhere) {
  using Getter = int (*)(const char*, const char*, const char*, char*, size_t, char*, size_t);
  const Getter getters[] = {Configuration::getTraceFlags, Configuration::getTraceFileName,
                            Configuration::getFullTraceFileName, Configuration::getFullProfileFileName,
                            Configuration::getSharedMemoryName};
  for (Getter g : getters) {
    strcpy(error_, "");
    EXPECT_EQ(g("someone", "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 1);
    EXPECT_STREQ(error_, kImpersonation);
  }
  strcpy(error_, "");
  EXPECT_EQ(Configuration::setTraceFlags("someone", "ODBC", nullptr, "a", error_, sizeof error_), 1);
  EXPECT_STREQ(error_, kImpersonation);
  // The text is cut to the caller's buffer.
  char shortError[12];
  // A 12-byte buffer takes 11 characters and the terminator: "profile pat".
  EXPECT_EQ(Configuration::setTraceFileName("someone", "ODBC", nullptr, "x", shortError, sizeof shortError), 1);
  EXPECT_STREQ(shortError, "profile pat");
  // No refused call, getter or setter, creates the data file.
  EXPECT_EQ(access(dataFile().c_str(), F_OK), -1);
}

// A read that fails for another reason than a missing record must not
// overwrite the user's setting with the default.
TEST_F(TraceSettings, OnlyAMissingRecordGetsTheDefault) {
  ASSERT_EQ(Configuration::setTraceFileName(nullptr, "ODBC", nullptr, "/tmp/mine.prt", error_, sizeof error_), 0);
  std::string bytes = tracectl_test::readFileBytes(dataFile());
  std::string damaged = bytes;
  // Flipping one bit of the first byte leaves a file the reader cannot parse, while the record's
  // value is still there.
  damaged[0] ^= 0x20;  // a record that does not begin as one
  std::ofstream(dataFile(), std::ios::binary) << damaged;
  strcpy(error_, "");
  // The parse failure is reported as "error getuser" and returns 1, instead of being taken for a
  // missing record and replaced by the default.
  EXPECT_EQ(Configuration::getTraceFileName(nullptr, "ODBC", nullptr, text_, sizeof text_, error_, sizeof error_), 1);
  EXPECT_STREQ(error_, "error getuser");
  EXPECT_TRUE(tracectl_test::readFileBytes(dataFile()) == damaged) << "nothing was written";
}

// The change of the stored flags from read to write under the storage's
// lock, and how each failure is told.
class Change : public VELDRA::RecordChange {
 public:
  // Records what changeTraceFlags passed in: current is nullptr when no record exists; a null
  // result returns false, which keeps the stored value.
  bool apply(const char* current, duz::string& changed) override {
    called = true;
    sawRecord = current != nullptr;
    if (current != nullptr) seen = current;
    // Although this exception carries the impersonation code, the cases below show it reported as
    // "error putuser".
    if (raise) duz::tThrow(duz::exception(__FILE__, __LINE__, SecureStore::ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION));
    if (result == nullptr) return false;
    changed.assign(result);
    return true;
  }
  const char* result = nullptr;
  bool raise = false;
  bool called = false, sawRecord = false;
  std::string seen;
};

TEST_F(TraceSettings, ChangingTheStoredFlags) {
  // Starts true so the test sees the call clear it.
  bool readFailed = true;
  Change first;
  first.result = "a";
  EXPECT_EQ(Configuration::changeTraceFlags(nullptr, "ODBC", nullptr, first, error_, sizeof error_, readFailed), 0);
  EXPECT_FALSE(first.sawRecord);
  EXPECT_FALSE(readFailed);
  Change second;
  second.result = "a:d";
  EXPECT_EQ(Configuration::changeTraceFlags(nullptr, "ODBC", nullptr, second, error_, sizeof error_, readFailed), 0);
  EXPECT_EQ(second.seen, "a");
  EXPECT_EQ(records(), (std::map<std::string, std::string>{{"KRO/ODBC/TRACEFLAGS", "a:d"}}));

  // Each case rewrites the data file to these bytes, or to the damaged copy, before its call.
  const std::string good = tracectl_test::readFileBytes(dataFile());
  std::string damaged = good;
  damaged[0] ^= 0x20;
  const std::string lockFile = home_ + "/.kro/" + tracectl_test::nodeName() + "/ZORI_KRO.LCK";
  struct Case {
    const char* name;
    const char* user;
    const char* result;
    bool raise, damage, locked;
    const char* error;
    bool readFailed, called;
  };
  // A kept value succeeds with no error and writes nothing; a damaged record or another user sets
  // readFailed and never calls the change.
  const Case cases[] = {
      {"the change keeps the value", nullptr, nullptr, false, false, false, "", false, true},
      {"the change raises", nullptr, "x", true, false, false, "error putuser", false, true},
      {"the record cannot be read", nullptr, "x", false, true, false, "error getuser", true, false},
      {"another updater holds the lock", nullptr, "x", false, false, true, "error putuser", false, false},
      {"another user", "someone", "x", false, false, false, kImpersonation, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dataFile(), std::ios::binary) << (c.damage ? damaged : good);
    int holder = -1;
    if (c.locked) {
      // A lock file with the header bytes shown, which the test then holds under flock.
      std::ofstream(lockFile, std::ios::binary) << std::string(70, 'L').replace(0, 13, "VUzoZORiLock\x01");
      holder = open(lockFile.c_str(), O_RDONLY);
      // LOCK_NB keeps the test itself from waiting; while it is held, the call fails with "error
      // putuser" without calling the change.
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    Change change;
    change.result = c.result;
    change.raise = c.raise;
    strcpy(error_, "");
    const int rc = Configuration::changeTraceFlags(c.user, "ODBC", nullptr, change, error_, sizeof error_, readFailed);
    if (holder >= 0) {
      close(holder);
      unlink(lockFile.c_str());
    }
    // 0 exactly when the case expects no error text, 1 otherwise.
    EXPECT_EQ(rc, *c.error == '\0' ? 0 : 1);
    EXPECT_STREQ(error_, c.error);
    EXPECT_EQ(readFailed, c.readFailed);
    EXPECT_EQ(change.called, c.called);
    // In every case the data file stays byte for byte as it was, even when the change ran and
    // returned false.
    EXPECT_TRUE(tracectl_test::readFileBytes(dataFile()) == (c.damage ? damaged : good)) << "nothing was written";
    EXPECT_NE(access(lockFile.c_str(), F_OK), 0);
  }
}

}  // namespace
