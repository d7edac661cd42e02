// The secure user store in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): its readers and the key change, over a
// store of four encrypted records with a key file, made afresh before each
// run in the profile directory under the program's home.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Interfaces/SecureStore/impl/SecureStore.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/tools/Configuration.hpp"
#include "support/cancel_calls.h"
#include "support/secret_watch.h"

namespace securestore_cancel_rows {
namespace {

typedef VELDRA_StringEncodingType E;

const char kPassword[] = "Cancelled-Pa55word";
const std::vector<std::string> kValues = {"host:30015", "DB1", "alice", kPassword};
const char* const kFields[] = {"DB_CON_ENV", "DB_DATABASE_NAME", "DB_USER", "DB_PASSWORD"};

std::string profileDir() {
  duz::string path(VELDRA::clientlib_allocator());
  SecureStore::UserProfile::getUserProfilePath(path, duz::string("", VELDRA::clientlib_allocator()), true, false);
  return path.c_str();
}

// The store afresh: the four records of key "CANCELKEY", encrypted, and a
// key file of a key of their own.
void makeStore() {
  const std::string dir = profileDir();
  // Every store file, its backups (DA_, KE_) and its lock included, is unlinked first so each run
  // starts empty; a leftover file would change the record count. A failing unlink of an absent
  // file is ignored.
  for (const char* ext : {"DAT", "KEY", "LCK", "DA_", "KE_"}) unlink((dir + "/ZORI_KRO." + ext).c_str());
  // The configuration must name this directory before the puts, or the records would be written
  // elsewhere.
  TAVO_VUzoZORiSetConfiguration("KRO", dir.c_str(), dir.c_str());
  for (size_t i = 0; i < kValues.size(); ++i) {
    TAVO_VUzoZORiPutRecordAPI* put = TAVO_VUzoZORiPutRecordAPIGet();
    ASSERT_NE(put, nullptr);
    // Record i pairs kFields[i] with kValues[i]; the fourth value is the password that the watch
    // in s_login looks for.
    const std::string key = std::string("KRO/CANCELKEY/") + kFields[i];
    put->in_pKey = key.c_str();
    put->in_pValue = kValues[i].c_str();
    TAVO_VUzoZORiPutRecord(put);
    // The key is streamed into the failure message so a failed put names its record.
    EXPECT_EQ(put->out_pProcessingInfo->rc, VUZO_ZORI_RC_OK) << key;
    TAVO_VUzoZORiPutRecordAPIRelease(put);
  }
  // changeKey must report all four records, one per put, and leave a readable key file; otherwise
  // prepare stops before any row runs.
  ASSERT_EQ(SecureStore::changeKey(), 4);
  ASSERT_EQ(access((dir + "/ZORI_KRO.KEY").c_str(), R_OK), 0);
}

// Result carries what a row's run step saw over to its check step; a count of -1 shows a run that
// never set it.
struct Result {
  bool found = false;
  int count = -1;
  std::vector<std::string> values;
  size_t secretsFreed = 0;
};

// A function-local static, so the run and check lambdas share one instance; prepare resets it
// before each run.
Result& result() {
  static Result r;
  return r;
}

void prepare() {
  makeStore();
  result() = Result();
}

// The string is built from buffer and length, not as a C string, so no embedded NUL cuts it short.
std::string text(const VELDRA::EncodedString& s) { return std::string(s.buffer(), size_t(s.length())); }

// The outputs of a read, in the watched allocator; the caller's copy of the
// password is wiped however the read ends.
struct Outputs {
  explicit Outputs(duz::allocator& a)
      : environment(E::Ascii, a), database(E::Ascii, a), username(E::Ascii, a), password(E::Ascii, a) {}
  // Wiping in the destructor clears the password on every exit from the scope, an early return or
  // exception included.
  ~Outputs() { password.wipe(); }
  VELDRA::EncodedString environment, database, username, password;
};

const veldra_test::CancelPathRow s_login{{
    "SecureStoreGetLoginInformation",
    prepare,
    [] {
      veldra_test::SecretWatch watch(kPassword);
      {
        Outputs o(watch);
        result().found =
            SecureStore::getLoginInformation("cancelKey", nullptr, o.environment, o.username, o.password, o.database);
        // Pushed in kValues order (environment, database, username, password), not in the call's
        // argument order.
        result().values = {text(o.environment), text(o.database), text(o.username), text(o.password)};
      }
      result().secretsFreed = watch.found;
    },
    [] {
      EXPECT_TRUE(result().found);
      EXPECT_EQ(result().values, kValues);
      EXPECT_EQ(result().secretsFreed, 0u) << "the password freed unwiped";
    },
}};

const veldra_test::CancelPathRow s_keyInformation{{
    "SecureStoreGetKeyInformation",
    prepare,
    [] {
      Outputs o(VELDRA::clientlib_allocator());
      // getKeyInformation yields no password, so only the first three values are compared below.
      result().found = SecureStore::getKeyInformation("cancelKey", nullptr, nullptr, o.environment, o.username,
                                                      o.database);
      result().values = {text(o.environment), text(o.database), text(o.username)};
    },
    [] {
      EXPECT_TRUE(result().found);
      EXPECT_EQ(result().values, std::vector<std::string>(kValues.begin(), kValues.begin() + 3));
    },
}};

const veldra_test::CancelPathRow s_changeKey{{
    "SecureStoreChangeKey",
    prepare,
    [] { result().count = SecureStore::changeKey(); },
    [] {
      EXPECT_EQ(result().count, 4);
      Outputs o(VELDRA::clientlib_allocator());
      // The readers ask for "cancelKey" and this check for "CANCELKEY"; both expect the same four
      // records.
      EXPECT_TRUE(
          SecureStore::getLoginInformation("CANCELKEY", nullptr, o.environment, o.username, o.password, o.database));
      EXPECT_EQ((std::vector<std::string>{text(o.environment), text(o.database), text(o.username), text(o.password)}),
                kValues);
    },
}};

const veldra_test::CancelPathRow s_list{{
    "SecureStoreListRecords",
    prepare,
    [] {
      VUzoZORiListRecordsAPI* list = VUzoZORiListRecordsAPIGet();
      ASSERT_NE(list, nullptr);
      VUzoZORiListRecords(list);
      Result& r = result();
      // found demands both non-null processing info and an OK rc, so a missing info block counts
      // as failure without being dereferenced.
      r.found = list->out_pProcessingInfo != nullptr && list->out_pProcessingInfo->rc == VUZO_ZORI_RC_OK;
      r.count = int(list->out_numberActiveRecords);
      for (size_t i = 0; i < list->out_numberActiveRecords; ++i)
        r.values.push_back(std::string(list->out_pRecords[i].pKey != nullptr ? list->out_pRecords[i].pKey : "") + " " +
                           std::to_string(int(list->out_pRecords[i].status)));
      VUzoZORiListRecordsAPIRelease(list);
    },
    [] {
      EXPECT_TRUE(result().found);
      EXPECT_EQ(result().count, 4);
      std::vector<std::string> lines;
      // Expected lines follow kFields order with the encrypted-text status, so the list must
      // return the records in put order.
      for (const char* field : kFields)
        lines.push_back(std::string("KRO/CANCELKEY/") + field + " " +
                        std::to_string(int(VUZO_ZORI_RECORD_STATUS_OK_TEXT_ENCRYPTED)));
      EXPECT_EQ(result().values, lines);
    },
}};

}  // namespace
}  // namespace securestore_cancel_rows
