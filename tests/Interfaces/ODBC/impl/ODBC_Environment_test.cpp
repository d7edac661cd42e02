// The ODBC environment's entry points, called directly as a driver manager
// would pass them on, over handles from the client library's allocation.
#include "Interfaces/ODBC/impl/ODBC_Environment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Interfaces/ODBC/ODBC_Connection.hpp"
#include "Interfaces/ODBC/ODBC_DiagRec.hpp"
#include "Interfaces/ODBC/ODBC_Handles.hpp"
#include "Interfaces/VELDRA/VELDRA_Connection.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

class OdbcEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocEnv(&handle_), sql_success);
    env_ = ODBC_Environment::fromHandle(handle_);
    ASSERT_NE(env_, nullptr);
  }
  // A null handle_ means the test freed the environment itself and cleared the field, as
  // CommitAndRollbackReachEveryConnection does, so no second free is attempted.
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(SQLFreeEnv(handle_), sql_success);
    }
  }
  // The keys of the environment's diagnostic records.
  std::vector<int> diagnostics() const {
    // Reads the environment's diagnostic list directly, so a test can compare the exact keys after
    // each call. The tests expect an empty vector after a success that follows an error, so each
    // entry point must start from an empty list.
    std::vector<int> keys;
    for (unsigned i = 0; i < env_->m_diagRec->count(); ++i) keys.push_back(env_->m_diagRec->record(i).key);
    return keys;
  }
  int32_t get(SQLINTEGER attribute) {
    // A sentinel rather than zero, so a read that writes nothing shows up as a mismatch instead of
    // passing by chance against an attribute whose value is 0.
    int32_t value = -12345;
    EXPECT_EQ(SQLGetEnvAttr(handle_, attribute, &value, 0, nullptr), sql_success) << attribute;
    return value;
  }
  // Environment attribute values travel in the pointer argument itself, as an integer cast to
  // SQLPOINTER, not as the address of a value.
  static SQLPOINTER value(uintptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

  SQLHENV handle_ = nullptr;
  ODBC_Environment* env_ = nullptr;
};

// A handle is the environment's address with the two nibbles of its lowest byte swapped, for
// example 0x0804A05A to 0x0804A0A5. Every higher byte is kept, as 0xFFFFFF0F to 0xFFFFFFF0 shows.
// Equal nibbles (0x77) and a zero low byte (0x100) come out unchanged. Swapping twice restores the
// input, so each case is checked in both directions.
TEST(OdbcHandle, LowestByteHalvesAreExchanged) {
  struct Case {
    uintptr_t address, handle;
  } cases[] = {{0x0804A05Au, 0x0804A0A5u},
               {0x0804A077u, 0x0804A077u},
               {0x100u, 0x100u},
               {0xFFFFFF0Fu, 0xFFFFFFF0u},
               {0x12u, 0x21u}};
  for (const Case& c : cases) {
    EXPECT_EQ(ODBC_Environment::exchangeNibbles(c.address), c.handle) << std::hex << c.address;
    EXPECT_EQ(ODBC_Environment::exchangeNibbles(c.handle), c.address) << std::hex << c.handle;
  }
}

TEST_F(OdbcEnvironment, HandleLeadsBackToTheEnvironment) {
  // Both directions agree for a live environment: the handle is the exchanged address, and
  // toHandle gives the same value back.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(handle_), ODBC_Environment::exchangeNibbles(reinterpret_cast<uintptr_t>(env_)));
  EXPECT_EQ(ODBC_Environment::toHandle(env_), handle_);
  EXPECT_TRUE(env_->isValid());
}

// Nothing is read through a handle that names no live environment.
TEST_F(OdbcEnvironment, UnknownHandlesAreRefused) {
  // The word holds VALID_ENV, so a check that only read a marker at the pointed-to address would
  // accept it. Refusal shows the handle must name an environment that was actually allocated.
  int32_t word = VALID_ENV;  // looks valid if read as an environment
  // Four kinds of bad handle: null, a handle built from a fake environment, a small integer, and
  // an offset from the real handle.
  const SQLHENV bogus[] = {nullptr, ODBC_Environment::toHandle(reinterpret_cast<ODBC_Environment*>(&word)),
                           reinterpret_cast<SQLHENV>(uintptr_t(0x10)),
                           reinterpret_cast<SQLHENV>(reinterpret_cast<uintptr_t>(handle_) + 0x100)};
  for (SQLHENV h : bogus) {
    // v stays 7 unless a refused call writes through the value pointer anyway, which the last
    // check rules out.
    int32_t v = 7;
    SQLCHAR text[32];
    EXPECT_EQ(SQLSetEnvAttr(h, sql_attr_odbc_version, value(3), 0), sql_invalid_handle);
    EXPECT_EQ(SQLGetEnvAttr(h, sql_attr_odbc_version, &v, 0, nullptr), sql_invalid_handle);
    EXPECT_EQ(SQLDrivers(h, sql_fetch_first, text, 32, nullptr, nullptr, 0, nullptr), sql_invalid_handle);
    EXPECT_EQ(SQLDataSources(h, sql_fetch_first, text, 32, nullptr, nullptr, 0, nullptr), sql_invalid_handle);
    // Refusing to free a bogus handle also leaves the fixture's own environment intact for
    // TearDown.
    EXPECT_EQ(SQLFreeEnv(h), sql_invalid_handle);
    EXPECT_EQ(v, 7);
  }
  // A freed environment's handle is unknown from then on.
  SQLHENV freed = nullptr;
  ASSERT_EQ(SQLAllocEnv(&freed), sql_success);
  ASSERT_EQ(SQLFreeEnv(freed), sql_success);
  // A handle equal to handle_ would name the fixture's live environment, so the check runs only
  // when the two differ.
  if (freed != handle_) {
    EXPECT_EQ(SQLSetEnvAttr(freed, sql_attr_odbc_version, value(3), 0), sql_invalid_handle);
  }
}

TEST_F(OdbcEnvironment, InitialAttributes) {
  // Defaults are version 2, pooling 0, match 0 and null-terminated output 1.
  EXPECT_EQ(get(sql_attr_odbc_version), 2);
  EXPECT_EQ(get(sql_attr_connection_pooling), 0);
  EXPECT_EQ(get(sql_attr_cp_match), 0);
  EXPECT_EQ(get(sql_attr_output_nts), 1);
  // A null value pointer still succeeds; there is simply nowhere to write.
  EXPECT_EQ(SQLGetEnvAttr(handle_, sql_attr_odbc_version, nullptr, 0, nullptr), sql_success);
  int32_t v = 5;
  // An unknown attribute is an error on read, yet it leaves v as it was and records no diagnostic.
  // That differs from SQLSetEnvAttr, which records key 58.
  EXPECT_EQ(SQLGetEnvAttr(handle_, 999, &v, 0, nullptr), sql_error);
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(diagnostics().empty());
}

// Each row: set attribute to value, then the result, the attribute read
// back, and whether key 58 was recorded.
TEST_F(OdbcEnvironment, SetAttributeTable) {
  // Each kind of row occurs. A value of 0 always succeeds but changes nothing: version stays 3,
  // pooling stays 2, match and output stay 1. Values outside the accepted set fail and keep the
  // previous value, for example version 380 or 1, pooling 3, match 2 and output 2. Versions 2 and
  // 3, pooling 1 and 2, and match 1 are stored.
  struct Step {
    SQLINTEGER attribute;
    uintptr_t value;
    SQLRETURN rc;
    int32_t after;
  } steps[] = {
      {sql_attr_odbc_version, 3, sql_success, 3},       {sql_attr_odbc_version, 0, sql_success, 3},
      {sql_attr_odbc_version, 380, sql_error, 3},       {sql_attr_odbc_version, 2, sql_success, 2},
      {sql_attr_odbc_version, 1, sql_error, 2},         {sql_attr_connection_pooling, 2, sql_success, 2},
      {sql_attr_connection_pooling, 0, sql_success, 2}, {sql_attr_connection_pooling, 1, sql_success, 1},
      {sql_attr_connection_pooling, 3, sql_error, 1},   {sql_attr_cp_match, 1, sql_success, 1},
      {sql_attr_cp_match, 0, sql_success, 1},           {sql_attr_cp_match, 2, sql_error, 1},
      {sql_attr_output_nts, 0, sql_success, 1},         {sql_attr_output_nts, 2, sql_error, 1},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SQLSetEnvAttr(handle_, s.attribute, value(s.value), 0), s.rc) << s.attribute << "=" << s.value;
    // An error leaves exactly one key 58, and a success leaves none, even right after an error.
    EXPECT_EQ(diagnostics(), s.rc == sql_error ? std::vector<int>{58} : std::vector<int>{})
        << s.attribute << "=" << s.value;
    EXPECT_EQ(get(s.attribute), s.after) << s.attribute << "=" << s.value;
  }
  // An unknown attribute fails even with value 0, unlike known ones. After two failing calls only
  // one 58 remains, because each call clears the list first.
  EXPECT_EQ(SQLSetEnvAttr(handle_, 4242, value(1), 0), sql_error);
  EXPECT_EQ(SQLSetEnvAttr(handle_, 4242, value(0), 0), sql_error);
  EXPECT_EQ(diagnostics(), std::vector<int>{58});
}

// Only the low 32 bits of the value count (where a pointer has more).
TEST_F(OdbcEnvironment, ValueTakesLow32BitsOnly64BitBuild) {
  // Without high pointer bits the truncation has nothing to show.
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit pointer has no high bits";
  // 0x1_00000003 is stored as 3. 0x2_00000000 has zero low bits, so it acts as value 0 and leaves
  // 3 in place.
  const uint64_t wide = (uint64_t(1) << 32) | 3u;
  EXPECT_EQ(SQLSetEnvAttr(handle_, sql_attr_odbc_version, value(uintptr_t(wide)), 0), sql_success);
  EXPECT_EQ(get(sql_attr_odbc_version), 3);
  const uint64_t zeroLow = uint64_t(2) << 32;
  EXPECT_EQ(SQLSetEnvAttr(handle_, sql_attr_odbc_version, value(uintptr_t(zeroLow)), 0), sql_success);
  EXPECT_EQ(get(sql_attr_odbc_version), 3);
}

TEST_F(OdbcEnvironment, DataSourcesAnswersNoDataAndWritesNothing) {
  SQLCHAR name[16], description[16];
  // The fill patterns reveal any byte that a call writes.
  memset(name, 'x', sizeof name);
  memset(description, 'y', sizeof description);
  SQLSMALLINT n1 = 77, n2 = 88;
  // Data sources report no data in both the narrow and wide forms, for first and for next, and
  // touch neither the buffers nor the length outputs.
  EXPECT_EQ(SQLDataSources(handle_, sql_fetch_first, name, 16, &n1, description, 16, &n2), sql_no_data);
  SQLWCHAR wname[8] = {1, 2, 3};
  EXPECT_EQ(SQLDataSourcesW(handle_, sql_fetch_next, wname, 8, &n1, nullptr, 0, &n2), sql_no_data);
  EXPECT_EQ(name[0], 'x');
  EXPECT_EQ(description[15], 'y');
  EXPECT_EQ(wname[0], 1);
  EXPECT_EQ(n1, 77);
  EXPECT_EQ(n2, 88);
}

TEST_F(OdbcEnvironment, DriversFetchFirstEveryTime) {
  // Fetch first answers the same way on repeated calls, not just once.
  for (int i = 0; i < 2; ++i) {
    SQLCHAR text[32];
    memset(text, 'x', sizeof text);
    SQLCHAR attributes[4] = {'a', 'b', 'c', 'd'};
    SQLSMALLINT length = -1, attributesLength = -1;
    EXPECT_EQ(SQLDrivers(handle_, sql_fetch_first, text, 32, &length, attributes, 4, &attributesLength), sql_success);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ZIDEZUZ32");
    // The length is the 9 characters of the name, not counting the terminator.
    EXPECT_EQ(length, 9);
    // The attributes come back as an empty string: only byte 0 becomes 0, byte 1 keeps 'b', and
    // the reported length is 0.
    EXPECT_EQ(attributes[0], 0);
    EXPECT_EQ(attributes[1], 'b');
    EXPECT_EQ(attributesLength, 0);
  }
  // After a first, next answers no data, here and on another environment.
  SQLCHAR text[32] = {'q'};
  // After a first, next answers no data without writing. The other environment answers the same,
  // so the flag behind next is not kept per environment.
  EXPECT_EQ(SQLDrivers(handle_, sql_fetch_next, text, 32, nullptr, nullptr, 0, nullptr), sql_no_data);
  EXPECT_EQ(text[0], 'q');
  SQLHENV other = nullptr;
  ASSERT_EQ(SQLAllocEnv(&other), sql_success);
  SQLWCHAR wide[32];
  EXPECT_EQ(SQLDriversW(other, sql_fetch_next, wide, 32, nullptr, nullptr, 0, nullptr), sql_no_data);
  // Other directions never report.
  for (SQLUSMALLINT d : {sql_fetch_last, sql_fetch_prior, sql_fetch_absolute, sql_fetch_relative, sql_fetch_bookmark})
    EXPECT_EQ(SQLDrivers(other, d, text, 32, nullptr, nullptr, 0, nullptr), sql_no_data) << d;
  EXPECT_EQ(SQLFreeEnv(other), sql_success);
}

TEST_F(OdbcEnvironment, DriversWideTextAndTruncation) {
  SQLWCHAR wide[32];
  SQLSMALLINT length = 0;
  // The wide form appends " (Unicode)" to the name, giving 19 characters, and the length counts
  // characters, not bytes.
  ASSERT_EQ(SQLDriversW(handle_, sql_fetch_first, wide, 32, &length, nullptr, 0, nullptr), sql_success);
  const char expected[] = "ZIDEZUZ32 (Unicode)";
  EXPECT_EQ(length, 19);
  // sizeof expected is 20, so the terminator is compared as well.
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(wide[i], SQLWCHAR(expected[i])) << i;
  // Room for fewer than 19 characters: what fits, terminated, and key 2.
  SQLWCHAR small[10];
  memset(small, 0xEE, sizeof small);
  // Ten characters of room hold 9 of the name plus a terminator at small[9]. The call still
  // reports the full length 19 and records key 2.
  EXPECT_EQ(SQLDriversW(handle_, sql_fetch_first, small, 10, &length, nullptr, 0, nullptr), sql_success_with_info);
  EXPECT_EQ(length, 19);
  EXPECT_EQ(small[0], 'Z');
  EXPECT_EQ(small[9], 0);
  EXPECT_EQ(diagnostics(), std::vector<int>{2});
  SQLCHAR narrow[4];
  // Four bytes hold "ZID" and the terminator, while the length stays the full 9.
  EXPECT_EQ(SQLDrivers(handle_, sql_fetch_first, narrow, 4, &length, nullptr, 0, nullptr), sql_success_with_info);
  EXPECT_STREQ(reinterpret_cast<char*>(narrow), "ZID");
  EXPECT_EQ(length, 9);
}

// Negative 16-bit lengths are refused, not handed on as huge ones.
TEST_F(OdbcEnvironment, DriversRefusesNegativeLengths) {
  SQLCHAR text[8] = {'k'};
  SQLCHAR attributes[8] = {'k'};
  // Each pair is the name length and the attributes length. Any negative one, in either position,
  // fails the whole call before anything is written, so both buffers keep 'k'.
  const SQLSMALLINT lengths[][2] = {{-1, 0}, {-32768, 0}, {16, -1}, {-3, 8}};
  for (const auto& l : lengths) {
    EXPECT_EQ(SQLDrivers(handle_, sql_fetch_first, text, l[0], nullptr, attributes, l[1], nullptr), sql_error)
        << l[0] << "," << l[1];
    EXPECT_EQ(diagnostics(), std::vector<int>{ODBC_DiagRec::KEY_INVALID_BUFFER_LENGTH});
    EXPECT_EQ(text[0], 'k');
    EXPECT_EQ(attributes[0], 'k');
  }
}

// The process-wide first flag, as a new process has it (in a child, so this
// process keeps whatever state its other tests left).
TEST_F(OdbcEnvironment, DriversFirstNextReportsOncePerProcess) {
  // resetFirst puts the flag back to its new-process state. Run in a child, this leaves the
  // parent's flag alone. With no earlier first, the first next reports the driver and the next one
  // gets no data. The second child shows a truncated wide report still consumes the flag: a later
  // call, even with a null buffer, gets no data.
  VELDRA_EXPECT_IN_CHILD({
    ODBC_DriversTesting::resetFirst();
    SQLCHAR text[32];
    EXPECT_EQ(SQLDrivers(handle_, sql_fetch_next, text, 32, nullptr, nullptr, 0, nullptr), sql_success);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ZIDEZUZ32");
    EXPECT_EQ(SQLDrivers(handle_, sql_fetch_next, text, 32, nullptr, nullptr, 0, nullptr), sql_no_data);
  });
  // A truncated first report consumes the flag all the same.
  VELDRA_EXPECT_IN_CHILD({
    ODBC_DriversTesting::resetFirst();
    SQLWCHAR small[4];
    EXPECT_EQ(SQLDriversW(handle_, sql_fetch_next, small, 4, nullptr, nullptr, 0, nullptr), sql_success_with_info);
    EXPECT_EQ(SQLDrivers(handle_, sql_fetch_next, nullptr, 0, nullptr, nullptr, 0, nullptr), sql_no_data);
  });
  // Of first calls from many threads at once exactly one reports.
  VELDRA_EXPECT_IN_CHILD({
    ODBC_DriversTesting::resetFirst();
    std::atomic<int> reported(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        SQLCHAR text[32];
        // Eight threads race on a fresh flag and exactly one sees success, so taking the flag is
        // atomic. The counter is atomic because the threads increment it concurrently.
        if (SQLDrivers(handle_, sql_fetch_next, text, 32, nullptr, nullptr, 0, nullptr) == sql_success) ++reported;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(reported.load(), 1);
  });
}

class OdbcConnections : public OdbcEnvironment {
 protected:
  // Builds a runtime connection whose commit and rollback answer with result. It wraps that
  // connection in an ODBC_Connection from the environment's allocator and marks a transaction as
  // open, so tests can see commit and rollback clear it. The new connection is not listed; a
  // connection never added, or removed again, must be destroyed and deallocated by the test.
  ODBC_Connection* make(VELDRA_Retcode result = VELDRA_OK) {
    VELDRA_Connection* c = env_->createConnection();
    c->setTransactionResult(result);
    ODBC_Connection* o = ODBC_Connection::create(*env_->m_allocator, c);
    o->m_incompleteTransaction = 1;
    return o;
  }
};

TEST_F(OdbcConnections, CommitAndRollbackReachEveryConnection) {
  // With no connections listed, commit and rollback succeed.
  EXPECT_EQ(env_->commit(), VELDRA_OK);
  EXPECT_EQ(env_->rollback(), VELDRA_OK);
  ODBC_Connection* c[] = {make(), make(VELDRA_NOT_OK), make()};
  for (ODBC_Connection* x : c) ASSERT_EQ(env_->add(x), VELDRA_OK);
  // One failing connection makes the whole result VELDRA_NOT_OK. Every connection is still
  // committed once and has its open flag cleared, so a failure does not stop the loop.
  EXPECT_EQ(env_->commit(), VELDRA_NOT_OK);
  for (ODBC_Connection* x : c) {
    EXPECT_EQ(x->m_connection->commits(), 1u);
    EXPECT_EQ(x->m_incompleteTransaction, 0);
    x->m_incompleteTransaction = 1;
  }
  EXPECT_EQ(env_->rollback(), VELDRA_NOT_OK);
  for (ODBC_Connection* x : c) {
    EXPECT_EQ(x->m_connection->rollbacks(), 1u);
    EXPECT_EQ(x->m_incompleteTransaction, 0);
  }
  c[1]->m_connection->setTransactionResult(VELDRA_OK);
  // Once every connection succeeds, the environment's commit succeeds again.
  EXPECT_EQ(env_->commit(), VELDRA_OK);
  // The environment destroys what it lists.
  const uint32_t before = ODBC_Connection::destroyed();
  ASSERT_EQ(SQLFreeEnv(handle_), sql_success);
  handle_ = nullptr;
  EXPECT_EQ(ODBC_Connection::destroyed() - before, 3u);
}

TEST_F(OdbcConnections, RemoveTakesTheFirstOccurrence) {
  ODBC_Connection* a = make();
  ODBC_Connection* b = make();
  ASSERT_EQ(env_->add(a), VELDRA_OK);
  ASSERT_EQ(env_->add(b), VELDRA_OK);
  ASSERT_EQ(env_->add(a), VELDRA_OK);
  // a is listed twice, and remove takes only the first occurrence, leaving [b, a].
  EXPECT_EQ(env_->remove(a), VELDRA_OK);

  ASSERT_EQ(env_->m_connection.size(), 2u);
  EXPECT_EQ(env_->m_connection[0], b);
  EXPECT_EQ(env_->m_connection[1], a);
  ODBC_Connection* stranger = make();
  // A connection that was never added is not found, and the list stays unchanged.
  EXPECT_EQ(env_->remove(stranger), VELDRA_NOT_OK);
  EXPECT_EQ(env_->m_connection.size(), 2u);
  EXPECT_EQ(env_->remove(a), VELDRA_OK);
  EXPECT_EQ(env_->remove(a), VELDRA_NOT_OK);
  // stranger and a are no longer listed, so the test destroys them by hand. b is still listed and
  // goes when the fixture frees the environment.
  stranger->~ODBC_Connection();
  env_->m_allocator->deallocate(stranger);
  a->~ODBC_Connection();
  env_->m_allocator->deallocate(a);
}

TEST_F(OdbcConnections, ListGrowsByTwentyKeepingOrder) {
  std::vector<ODBC_Connection*> made;
  for (int i = 0; i < 41; ++i) {
    made.push_back(make());
    ASSERT_EQ(env_->add(made.back()), VELDRA_OK);
    const size_t size = made.size();
    // Full lists grow to size + 20: 20, 40, 60.
    EXPECT_EQ(env_->m_connection.capacity(), (size + 19) / 20 * 20) << size;
  }
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(env_->m_connection[i], made[i]) << i;
}

TEST_F(OdbcConnections, AddAndRemoveFromManyThreads) {
  const int kThreads = 4, kEach = 50;
  std::vector<std::vector<ODBC_Connection*>> made(kThreads);
  for (auto& list : made)
    for (int i = 0; i < kEach; ++i) list.push_back(make());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (ODBC_Connection* c : made[t]) EXPECT_EQ(env_->add(c), VELDRA_OK);
      // Each thread removes its even-indexed connections, 25 of its 50, so 100 remain after all
      // four finish.
      for (int i = 0; i < kEach; i += 2) EXPECT_EQ(env_->remove(made[t][i]), VELDRA_OK);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(env_->m_connection.size(), size_t(kThreads * kEach / 2));
  for (auto& list : made)
    for (int i = 0; i < kEach; i += 2) {
      // The removed connections are no longer listed, so the test destroys them. The remaining 100
      // go with the environment in TearDown.
      list[i]->~ODBC_Connection();
      env_->m_allocator->deallocate(list[i]);
    }
}

// With the call and API traces on, the entry points write their blocks and
// the connection list its frames into the runtime's trace.
TEST_F(OdbcConnections, CallAndApiTrace) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/odbc.prt";
  // The trace goes to a file in a temporary directory so it can be read back whole.
  ASSERT_TRUE(runtime_test::runtime().getTraceWriter().setFileName(file.c_str()));
  runtime_test::runtime().setTraceOptions("c:A");
  EXPECT_EQ(SQLSetEnvAttr(handle_, sql_attr_odbc_version, value(3), sql_is_integer), sql_success);
  int32_t v = 0;
  EXPECT_EQ(SQLGetEnvAttr(handle_, sql_attr_odbc_version, &v, 0, nullptr), sql_success);
  SQLCHAR text[32];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLDrivers(handle_, sql_fetch_first, text, 32, &length, nullptr, 0, nullptr), sql_success);
  EXPECT_EQ(SQLDataSources(handle_, sql_fetch_first, text, 32, nullptr, nullptr, 0, nullptr), sql_no_data);
  ODBC_Connection* c = make();
  EXPECT_EQ(env_->add(c), VELDRA_OK);
  EXPECT_EQ(env_->commit(), VELDRA_OK);
  runtime_test::runtime().setTraceOptions("");
  const std::string trace = veldra_test::readFile(file);
  // Fragments are searched in order, each from where the previous one matched, so other trace
  // lines may lie between them.
  const char* expected[] = {
      "SQLSetEnvAttr ",
      "EnvironmentHandle[in]    : ",
      "Attribute        [in]    : SQL_ATTR_ODBC_VERSION\n",
      "ValuePtr         [in]    : SQL_OV_ODBC3\n",
      "StringLength     [in]    : SQL_IS_INTEGER\n",
      "SQLRETURN                : SQL_SUCCESS\n",
      ">SQLGetEnvAttr::SQLGetEnvAttr\n",
      "ValuePtr         [out]   : SQL_OV_ODBC3\n",
      "StringLengthPtr  [out]   : <null>\n",
      "Direction        [in]    : SQL_FETCH_FIRST\n",
      "DriverDescription   [out]: 'ZIDEZUZ32'\n",
      "DescriptionLengthPtr[out]: 9\n",
      "ServerName       [out]   : <unmodified>\n",
      "SQLRETURN                : SQL_NO_DATA\n",
      ">ODBC_Environment::add\n<=VELDRA_OK\n",
      ">ODBC_Environment::commit\n<=VELDRA_OK\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << trace;
    at = found;
  }
  // Switched off, nothing more is written.
  EXPECT_EQ(SQLSetEnvAttr(handle_, sql_attr_odbc_version, value(2), 0), sql_success);
  EXPECT_EQ(veldra_test::readFile(file), trace);
}

// With the short call trace on as well ("d"), a frame left without a
// result writes "<"; one with a result writes only its "<=" line.
TEST_F(OdbcConnections, ShortCallTraceClosesFramesWithoutAResult) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/odbc.prt";
  ASSERT_TRUE(runtime_test::runtime().getTraceWriter().setFileName(file.c_str()));
  runtime_test::runtime().setTraceOptions("d");
  int32_t v = 0;
  EXPECT_EQ(SQLGetEnvAttr(handle_, sql_attr_odbc_version, &v, 0, nullptr), sql_success);
  ODBC_Connection* c = make();
  EXPECT_EQ(env_->add(c), VELDRA_OK);
  EXPECT_EQ(env_->remove(c), VELDRA_OK);
  EXPECT_EQ(env_->remove(c), VELDRA_NOT_OK);
  runtime_test::runtime().setTraceOptions("");
  // The whole file is compared exactly. SQLGetEnvAttr closes its frame with a bare "<", while add
  // and remove close theirs with "<=" and their result, including the failing second remove.
  EXPECT_EQ(veldra_test::readFile(file),
            ">SQLGetEnvAttr::SQLGetEnvAttr\n<\n"
            ">ODBC_Environment::add\n<=VELDRA_OK\n"
            ">ODBC_Environment::remove\n<=VELDRA_OK\n"
            ">ODBC_Environment::remove\n<=VELDRA_NOT_OK\n");
  // c was removed from the list, so the environment no longer destroys it.
  c->~ODBC_Connection();
  env_->m_allocator->deallocate(c);
}

TEST(OdbcEnvironmentMaking, FailedDiagnosticListLeavesItInvalid) {
  // The next sizing of a diagnostic list fails, so the following allocation cannot build its
  // environment.
  ODBC_DiagRec::failNextSetSize();
  SQLHENV h = reinterpret_cast<SQLHENV>(uintptr_t(1));
  // The allocation fails and overwrites the preset value 1 with null. A null output pointer is
  // refused as an invalid handle.
  EXPECT_EQ(SQLAllocEnv(&h), sql_error);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SQLAllocEnv(nullptr), sql_invalid_handle);
}

}  // namespace
