// The secure user store reader over stores written through the secure
// storage's own put, in profile directories under the program's temporary
// home (the profile directory's test seam; the real home is never used).
#include "Interfaces/SecureStore/impl/SecureStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/tools/tracectl_sandbox.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

using runtime_test::raisedBy;
// Short alias for the encoding enum, used when building outputs and checking their encoding.
typedef VELDRA_StringEncodingType E;

// Every store these tests use lives under <temporary home>/.kro, one directory per host or ident,
// as hostDir builds it.
std::string kroDir() { return runtime_test::home() + "/.kro"; }
std::string hostDir(const std::string& leaf) { return kroDir() + "/" + leaf; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Deletes the three ZORI_KRO files and then the directory, so a test starts with no store there.
// unlink and rmdir results are ignored, so a store that was never made is fine.
void removeStore(const std::string& dir) {
  for (const char* ext : {"DAT", "KEY", "LCK"}) unlink((dir + "/ZORI_KRO." + ext).c_str());
  rmdir(dir.c_str());
}

// Reads the whole file as raw bytes. A missing file gives an empty string, which lets tests
// compare a file before and after an operation.
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records "KRO/<key>/<field>" put through the storage into dir, encrypted.
void putRecords(const std::string& dir, const std::string& key, const std::map<std::string, std::string>& fields) {
  // Both levels are made owner-only. Failures for directories that already exist are ignored, so
  // repeated calls for one directory work.
  mkdir(kroDir().c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // Points the storage at dir. The setting stays in force after this helper returns, which is why
  // TearDown resets it to the profile directory.
  TAVO_VUzoZORiSetConfiguration("KRO", dir.c_str(), dir.c_str());
  for (const auto& f : fields) {
    // Each record gets its own API object, fetched and released around a single put.
    TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
    ASSERT_NE(p, nullptr);
    const std::string name = "KRO/" + key + "/" + f.first;
    p->in_pKey = name.c_str();
    p->in_pValue = f.second.c_str();
    p->in_storePlaintext = false;
    TAVO_VUzoZORiPutRecord(p);
    // The record name is streamed with a failure, so a broken put names the field that failed.
    EXPECT_EQ(p->out_pProcessingInfo->rc, VUZO_ZORI_RC_OK) << name;
    TAVO_VUzoZORiPutRecordAPIRelease(p);
  }
}

// Outputs that start as "untouched", so a write to them shows.
struct Outputs {
  // Each output starts as "untouched", so a field the call never wrote can be told apart from one
  // it set, even when it was set to empty.
  VELDRA::EncodedString environment{"untouched", E::Ascii, VELDRA::clientlib_allocator()};
  VELDRA::EncodedString username{"untouched", E::Ascii, VELDRA::clientlib_allocator()};
  VELDRA::EncodedString password{"untouched", E::Ascii, VELDRA::clientlib_allocator()};
  VELDRA::EncodedString database{"untouched", E::Ascii, VELDRA::clientlib_allocator()};

  // With host null, the reader uses the default profile directory, which is where
  // putRecords(profileDir()) writes.
  bool login(const char* key, const char* host = nullptr) {
    return SecureStore::getLoginInformation(key, host, environment, username, password, database);
  }
  // Key information takes no password output, so password always stays "untouched" after this
  // call.
  bool keyInfo(const char* key, const char* host = nullptr, const char* user = nullptr) {
    return SecureStore::getKeyInformation(key, host, user, environment, username, database);
  }
  // Built from buffer and length rather than as a C string, so empty values and any byte compare
  // exactly.
  static std::string text(const VELDRA::EncodedString& s) { return std::string(s.buffer(), size_t(s.length())); }
  // The order is environment, database, username, password. Every expected vector below uses this
  // order.
  std::vector<std::string> all() const { return {text(environment), text(database), text(username), text(password)}; }
};

class SecureStoreReader : public ::testing::Test {
 protected:
  // KRO_USE_IDENT would redirect the reader to another directory, so each test starts without it.
  void SetUp() override { env_.unset("KRO_USE_IDENT"); }
  void TearDown() override {
    // Restores the normal random source even when an assertion in the rekey test stopped it early.
    SecureStore::testing::setRandomSource(nullptr);
    const std::string dir = runtime_test::profileDir();
    // Without this reset, a test that pointed the storage at a host directory would leave the next
    // test reading that store.
    TAVO_VUzoZORiSetConfiguration("KRO", dir.c_str(), dir.c_str());
  }
  veldra_test::EnvScope env_;
};

TEST_F(SecureStoreReader, ReadsTheFourRecordsOfANormalisedKey) {
  putRecords(runtime_test::profileDir(), "MYKEY1",
             {{"DB_CON_ENV", "host:30015"},
              {"DB_DATABASE_NAME", "DB1"},
              {"DB_USER", "alice"},
              {"DB_PASSWORD", "p\xC3\xA4sswort"}});
  Outputs o;
  // Records are written under MYKEY1 and looked up as myKey1. Success shows the key is normalised
  // before the records are named.
  ASSERT_TRUE(o.login("myKey1"));
  // UTF-8 in the store, one byte per character in the output.
  EXPECT_EQ(o.all(), (std::vector<std::string>{"host:30015", "DB1", "alice", "p\xE4sswort"}));
  // The encoding is Ascii even for the non-ASCII password, matching the one-byte-per-character
  // conversion above.
  EXPECT_EQ(o.password.encoding(), E::Ascii);
  EXPECT_EQ(o.environment.encoding(), E::Ascii);
  // A null user and an empty user both mean the current user, so neither is refused as
  // impersonation, unlike "root" in AnotherSystemUserIsRefused.
  for (const char* user : {static_cast<const char*>(nullptr), ""}) {
    Outputs k;
    ASSERT_TRUE(k.keyInfo("MYKEY1", nullptr, user));
    EXPECT_EQ(k.all(), (std::vector<std::string>{"host:30015", "DB1", "alice", "untouched"}));
  }
}

// Which records a set holds decides the result and what is filled: reading
// stops at the first missing required record, in the order environment,
// database, user, password.
TEST_F(SecureStoreReader, MissingRecordsTable) {
  // Each case holds the records written, the expected login result, the four outputs after login,
  // and the key-information result. NODB succeeds both ways, so the database is optional. NOPW
  // fails login but passes keyInfo, which needs no password.
  struct Case {
    const char* key;
    std::map<std::string, std::string> fields;
    bool login;
    std::vector<std::string> afterLogin;
    bool keyInfo;
  } cases[] = {
      {"NODB", {{"DB_CON_ENV", "e"}, {"DB_USER", "u"}, {"DB_PASSWORD", "p"}}, true, {"e", "untouched", "u", "p"}, true},
      {"NOUSER",
       {{"DB_CON_ENV", "e"}, {"DB_DATABASE_NAME", "d"}, {"DB_PASSWORD", "p"}},
       false,
       {"e", "d", "untouched", "untouched"},
       false},
      {"NOPW",
       {{"DB_CON_ENV", "e"}, {"DB_DATABASE_NAME", "d"}, {"DB_USER", "u"}},
       false,
       {"e", "d", "u", "untouched"},
       true},
      {"NOENV",
       {{"DB_DATABASE_NAME", "d"}, {"DB_USER", "u"}, {"DB_PASSWORD", "p"}},
       false,
       {"untouched", "untouched", "untouched", "untouched"},
       false},
      {"EMPTYVALUES",
       {{"DB_CON_ENV", ""}, {"DB_USER", ""}, {"DB_PASSWORD", ""}},
       true,
       {"", "untouched", "", ""},
       true},
  };
  // All sets are written first under different keys in one store, so each lookup also shows that
  // other keys' records do not mix in.
  for (const Case& c : cases) putRecords(runtime_test::profileDir(), c.key, c.fields);
  for (const Case& c : cases) {
    Outputs o;
    EXPECT_EQ(o.login(c.key), c.login) << c.key;
    EXPECT_EQ(o.all(), c.afterLogin) << c.key;
    Outputs k;
    EXPECT_EQ(k.keyInfo(c.key), c.keyInfo) << c.key;
  }
}

TEST_F(SecureStoreReader, EmptyKeyReadsItsOwnRecords) {
  // An empty key is valid and names its own record set, "KRO//<field>", whereas a null key is
  // refused.
  putRecords(runtime_test::profileDir(), "", {{"DB_CON_ENV", "e0"}, {"DB_USER", "u0"}, {"DB_PASSWORD", "p0"}});
  Outputs o;
  ASSERT_TRUE(o.login(""));
  EXPECT_EQ(o.all(), (std::vector<std::string>{"e0", "untouched", "u0", "p0"}));
}

// Refused before the profile directory or the store is touched.
TEST_F(SecureStoreReader, InvalidKeysAreRefusedFirst) {
  // This host directory must still not exist at the end, which shows that key checking comes
  // before any directory work.
  const std::string fresh = hostDir("untouched-host");
  removeStore(fresh);
  // Null, a hyphen, a space, a slash, an underscore, non-ASCII bytes, a tab and a dot are all
  // refused. Every key accepted in these tests uses only letters and digits.
  const char* keys[] = {nullptr, "my-key", "my key", "a/b", "a_b", "\xC3\xA4", "key\t", "k."};
  for (const char* key : keys) {
    Outputs o;
    // Both entry points raise 91003, ERR_SECSTORE_INVALID_KEY, before writing any output.
    EXPECT_EQ(raisedBy([&] { o.login(key, "untouched-host"); }).number, 91003) << (key ? key : "null");
    const veldra_test::Raised r = raisedBy([&] { o.keyInfo(key, "untouched-host", "someone"); });
    EXPECT_EQ(r.number, 91003) << (key ? key : "null");
    EXPECT_EQ(r.text, "Invalid secure store key");
    EXPECT_EQ(o.all(), (std::vector<std::string>{"untouched", "untouched", "untouched", "untouched"}));
  }
  EXPECT_FALSE(exists(fresh));
}

TEST_F(SecureStoreReader, VirtualHostAndIdentChooseTheStore) {
  // The same key K is stored in two directories with different values, so the environment read
  // back tells which store was used.
  putRecords(hostDir("hostA"), "K", {{"DB_CON_ENV", "A"}, {"DB_USER", "ua"}, {"DB_PASSWORD", "pa"}});
  putRecords(hostDir("identB"), "K", {{"DB_CON_ENV", "B"}, {"DB_USER", "ub"}, {"DB_PASSWORD", "pb"}});
  Outputs a;
  ASSERT_TRUE(a.login("k", "hostA"));
  EXPECT_EQ(Outputs::text(a.environment), "A");
  // With the ident set, keyInfo reads identB even though hostA is passed: the environment's ident
  // takes precedence over the virtual host here.
  env_.set("KRO_USE_IDENT", "identB");
  Outputs b;
  ASSERT_TRUE(b.keyInfo("k", "hostA"));
  EXPECT_EQ(Outputs::text(b.environment), "B");
  env_.unset("KRO_USE_IDENT");
  // A virtual host that is not one directory level is refused before any
  // directory is made or record read.
  for (const char* host : {"../x", "a/b", ".", "..", "/abs"}) {
    Outputs o;
    // A refused host is reported as a mkdir failure with rc=22, the same text UserProfilePath_test
    // expects.
    const veldra_test::Raised r = raisedBy([&] { o.login("k", host); });
    EXPECT_EQ(r.number, 91001) << host;
    EXPECT_EQ(r.text, "System call 'mkdir' failed, rc=22:Invalid argument") << host;
    EXPECT_EQ(o.all(), (std::vector<std::string>{"untouched", "untouched", "untouched", "untouched"})) << host;
  }
  // "../x" would have led to home/x and "a/b" to .kro/a, and neither was created.
  EXPECT_FALSE(exists(runtime_test::home() + "/x"));
  EXPECT_FALSE(exists(hostDir("a")));
}

// With no store files, both readers return false instead of raising, and they write no output.
TEST_F(SecureStoreReader, NoStoreGivesFalseAndTouchesNothing) {
  removeStore(hostDir("nostore"));
  Outputs o;
  EXPECT_FALSE(o.login("K", "nostore"));
  EXPECT_FALSE(o.keyInfo("K", "nostore"));
  EXPECT_EQ(o.all(), (std::vector<std::string>{"untouched", "untouched", "untouched", "untouched"}));
  // The storage now points at that empty store: nothing to convert.
  EXPECT_EQ(SecureStore::changeKey(), 0);
  // Neither the reads nor the rekey created a data file.
  EXPECT_FALSE(exists(hostDir("nostore") + "/ZORI_KRO.DAT"));
}

TEST_F(SecureStoreReader, AnotherSystemUserIsRefused) {
  Outputs o;
  // Any named user other than the current one is refused with 91007, root included, before any
  // output is written.
  const veldra_test::Raised r = raisedBy([&] { o.keyInfo("K", nullptr, "root"); });
  EXPECT_EQ(r.number, 91007);
  EXPECT_EQ(o.all(), (std::vector<std::string>{"untouched", "untouched", "untouched", "untouched"}));
}

TEST_F(SecureStoreReader, StorageFailureCarriesTheStorageText) {
  const std::string dir = hostDir("broken");
  removeStore(dir);
  mkdir(kroDir().c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // A data file that is no store cannot be read.
  {
    std::ofstream bad(dir + "/ZORI_KRO.DAT", std::ios::binary);
    // 300 bytes of one repeated value: a data file exists but holds no valid store.
    bad << std::string(300, '\x5A');
  }
  Outputs o;
  const veldra_test::Raised r = raisedBy([&] { o.login("K", "broken"); });
  // The broken store is removed before the checks, so a failed expectation does not leave it
  // behind.
  removeStore(dir);
  EXPECT_EQ(r.number, 91005) << r.text;
  const std::string prefix = "Secure store call failed: ";
  // The storage's own message follows the prefix, so only that some text follows is checked, not
  // its wording.
  ASSERT_GT(r.text.size(), prefix.size()) << r.text;
  EXPECT_EQ(r.text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(o.all(), (std::vector<std::string>{"untouched", "untouched", "untouched", "untouched"}));
}

// A random source that always reports failure with a nonzero return and writes nothing.
int failingRandom(unsigned char*, unsigned) { return 1; }

TEST_F(SecureStoreReader, ChangeKeyReencryptsWhatItCanRead) {
  const std::string dir = hostDir("rekey");
  removeStore(dir);
  putRecords(dir, "R", {{"DB_CON_ENV", "e"}, {"DB_USER", "u"}, {"DB_PASSWORD", "p"}});
  Outputs o;
  ASSERT_TRUE(o.login("r", "rekey"));  // configures the storage for dir
  // Snapshots of both files before the failing rekey, to show afterwards that the failure changed
  // neither.
  const std::string keyFile = bytesOf(dir + "/ZORI_KRO.KEY");
  const std::string data = bytesOf(dir + "/ZORI_KRO.DAT");
  // A failing generator leaves the store as it was.
  SecureStore::testing::setRandomSource(failingRandom);
  const veldra_test::Raised r = raisedBy([] { SecureStore::changeKey(); });
  EXPECT_EQ(r.number, 91008);
  EXPECT_EQ(r.text, "Random number generator failed");
  EXPECT_EQ(bytesOf(dir + "/ZORI_KRO.KEY"), keyFile);
  EXPECT_EQ(bytesOf(dir + "/ZORI_KRO.DAT"), data);
  // Back to the normal generator for the real rekey.
  SecureStore::testing::setRandomSource(nullptr);
  // 3 matches the three records written for R, all of which are re-encrypted.
  EXPECT_EQ(SecureStore::changeKey(), 3);
  // The key file changes, yet the same values still read back below.
  EXPECT_NE(bytesOf(dir + "/ZORI_KRO.KEY"), keyFile);
  Outputs again;
  ASSERT_TRUE(again.login("r", "rekey"));
  EXPECT_EQ(again.all(), (std::vector<std::string>{"e", "untouched", "u", "p"}));
}

// A store written by the other word size's build is read here, and after
// this build gave it a new key the other build reads it again.
TEST_F(SecureStoreReader, StoreSharedWithTheOtherBuild) {
  // Path to the probe program built for the other word size, set at compile time. The test skips
  // if it is absent.
  const std::string other = READER_PROBE_OTHER;
  if (!exists(other)) GTEST_SKIP() << "the other build is missing: " << other;
  const std::string dir = hostDir("shared");
  removeStore(dir);
  mkdir(kroDir().c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  veldra_test::TempDir scratch;
  // Runs the other build with dir as its first argument, followed by the command. A nonzero exit
  // fails the test, and its standard output is returned for comparison.
  auto probe = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all(1, dir);
    all.insert(all.end(), args.begin(), args.end());
    veldra_test::ProgramResult r = veldra_test::runProgram(other, all, scratch.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // The probe prints a status first, and each put is expected to print only 0.
  EXPECT_EQ(probe({"put", "KRO/SHARED1/DB_CON_ENV", "other:30013", "enc"}), "0\n");
  EXPECT_EQ(probe({"put", "KRO/SHARED1/DB_USER", "bob", "enc"}), "0\n");
  EXPECT_EQ(probe({"put", "KRO/SHARED1/DB_PASSWORD", "from the other build", "enc"}), "0\n");
  Outputs o;
  ASSERT_TRUE(o.login("Shared1", "shared"));
  EXPECT_EQ(o.all(), (std::vector<std::string>{"other:30013", "untouched", "bob", "from the other build"}));
  EXPECT_EQ(SecureStore::changeKey(), 3);
  // After this build's rekey, the other build still decrypts the password, so both builds agree on
  // the new key's format.
  EXPECT_EQ(probe({"get", "KRO/SHARED1/DB_PASSWORD"}), "0 from the other build\n");
}

}  // namespace
