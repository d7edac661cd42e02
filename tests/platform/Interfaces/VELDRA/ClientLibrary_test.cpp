// The stand-ins of the rest of the client library that the client runtime
// calls: the trace writer's file, the communication factory, the fork
// handling of the environments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"
#include "Interfaces/VELDRA/TraceWriter.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "duz/sstream"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

using runtime_test::runtime;
using VELDRA::Runtime;
using VELDRA::TraceWriter;

TEST(TraceWriterStandIn, FileNameSizeAndOpening) {
  veldra_test::TempDir tmp;
  TraceWriter writer(runtime());
  duz::string name(runtime().global_allocator());
  writer.getFileName(name);
  EXPECT_TRUE(name.empty());
  writer.write("dropped", 7);  // no name: nowhere
  EXPECT_FALSE(writer.isOpen());

  EXPECT_FALSE(writer.setFileName(std::string(TraceWriter::FILENAME_SIZE, 'n').c_str()));
  const std::string pattern = tmp.path() + "/w-%p-%p.prt";
  ASSERT_TRUE(writer.setFileName(pattern.c_str()));
  writer.getFileName(name);
  EXPECT_EQ(std::string(name.c_str()), pattern);
  const std::string pid = std::to_string(getpid());
  const std::string file = tmp.path() + "/w-" + pid + "-" + pid + ".prt";

  // With a maximum size, a write that would pass it starts the file anew.
  writer.setMaximumSize(10);
  struct Step {
    const char* text;
    const char* file;
  } steps[] = {{"12345", "12345"}, {"6789", "123456789"}, {"ab", "ab"}, {"0123456789xyz", "0123456789xyz"}, {"c", "c"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    writer.write(s.text, strlen(s.text));
    EXPECT_TRUE(writer.isOpen());
    EXPECT_EQ(veldra_test::readFile(file), s.file);
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A new name closes the file; the old one is kept, the next write opens
  // the new one and appends to what is there.
  writer.setMaximumSize(0);
  ASSERT_TRUE(writer.setFileName(pattern.c_str()));
  EXPECT_TRUE(writer.isOpen());  // the same name: nothing changes
  ASSERT_TRUE(writer.setFileName((tmp.path() + "/other.prt").c_str()));
  EXPECT_FALSE(writer.isOpen());
  ASSERT_TRUE(writer.setFileName(pattern.c_str()));
  writer.write("d", 1);
  EXPECT_EQ(veldra_test::readFile(file), "cd");
  writer.close();
  EXPECT_FALSE(writer.isOpen());
  // A file that cannot be made: the trace is dropped, the caller goes on.
  ASSERT_TRUE(writer.setFileName((tmp.path() + "/missing/t.prt").c_str()));
  writer.write("x", 1);
  EXPECT_FALSE(writer.isOpen());
}

TEST(ClientCommunicationStandIn, TheFactoryAsksTheInstalledMaker) {
  // The runtime installs the socket communication as the maker when it is
  // made: make it first, so that the test alone decides the maker.
  (void)runtime();
  VELDRA::ClientCommunication::Maker previous = VELDRA::ClientCommunication::setMaker(nullptr);
  for (const char* uri : {"loopback:1", static_cast<const char*>(nullptr)}) {
    runtime_test::Raised r = runtime_test::raisedBy(
        [&] { VELDRA::ClientCommunication::create(uri, runtime(), runtime().global_allocator(), 0); });
    EXPECT_EQ(r.number, 200100);
    EXPECT_EQ(r.text, std::string("Invalid communication URI: ") + (uri != nullptr ? uri : "(null pointer)"));
  }
  EXPECT_EQ(VELDRA::ClientCommunication::setMaker(&runtime_test::LoopbackCommunication::make), nullptr);
  Runtime::Session s = VELDRA::ClientCommunication::create("loopback:1", runtime(), runtime().global_allocator(), 7);
  ASSERT_TRUE(s.is_valid());
  EXPECT_EQ(VELDRA::ClientCommunication::of(s)->getProcessStamp(), 7);
  EXPECT_EQ(VELDRA::ClientCommunication::of(s)->runtime, &runtime());
  EXPECT_EQ(runtime_test::raisedBy([&] {
              VELDRA::ClientCommunication::create("other:1", runtime(), runtime().global_allocator(), 0);
            }).number,
            200100);
  VELDRA::ClientCommunication::setMaker(previous);
}

TEST(EnvironmentHandleForkStandIn, WalksWhatItIsGiven) {
  const uint32_t before = VELDRA::environmentsHandledAtFork();
  VELDRA::EnvironmentHandleFork(nullptr);
  Runtime::EnvironmentList head = {&head, &head, nullptr, nullptr};
  VELDRA::EnvironmentHandleFork(&head);
  EXPECT_EQ(VELDRA::environmentsHandledAtFork(), before);
  // A torn list: the walk stops at the null link.
  Runtime::EnvironmentList a = {nullptr, &head, nullptr, nullptr};
  head.next = &a;
  VELDRA::EnvironmentHandleFork(&head);
  EXPECT_EQ(VELDRA::environmentsHandledAtFork(), before + 1);
  // A loop that misses the head: the walk stops after its limit.
  Runtime::EnvironmentList b = {&b, &b, nullptr, nullptr};
  head.next = &b;
  VELDRA::EnvironmentHandleFork(&head);
  EXPECT_EQ(VELDRA::environmentsHandledAtFork(), before + 1 + VELDRA::ENVIRONMENT_LIMIT);
}

TEST(ErrorStandIn, EntriesClientErrorsAndTheCurrentOne) {
  duz::allocator& a = runtime().global_allocator();
  VELDRA::Connection connection(runtime(), a);
  VELDRA::Error& error = connection.error();
  EXPECT_FALSE(error);
  EXPECT_EQ(error.getErrorCode(), 0);
  EXPECT_STREQ(error.getErrorText(), "");

  // A warning first: not an error. The current entry is the first.
  error.addSQLError(1000, 0, 3, "01000", "careful", 7, VELDRA_StringEncodingType::UTF8);
  EXPECT_FALSE(error);
  EXPECT_EQ(error.getSeverity(), VELDRA::VELDRA_ERROR_SEVERITY_WARNING);
  EXPECT_STREQ(error.getSQLState(), "01000");
  // Texts in other encodings are kept in UTF-8; no state: empty.
  error.addSQLError(260, 1, 0, nullptr, "\0h\0\xFC", 4, VELDRA_StringEncodingType::UCS2);
  EXPECT_EQ(error.m_total_errors, 2u);
  error.m_it_position = 1;
  EXPECT_TRUE(error);
  EXPECT_EQ(error.getErrorCode(), 260);
  EXPECT_STREQ(error.getErrorText(), "h\xC3\xBC");
  EXPECT_STREQ(error.getSQLState(), "");
  duz::ostringstream trace(a);
  error.sqltrace(trace);
  EXPECT_EQ(std::string(duz::string(trace.str(a)).c_str()), "warning 1000: careful\nerror 260: h\xC3\xBC\n");

  VELDRA::Error::ErrorDetailsList more(a);
  VELDRA::ErrorDetails entry(a);
  entry.errorcode = 7;
  entry.severity = VELDRA::VELDRA_ERROR_SEVERITY_FATAL;
  entry.message.assign("fatal");
  more.push_back(entry);
  more.push_back(entry);
  error.addErrorCollection(more);
  EXPECT_EQ(error.m_total_errors, 4u);
  ASSERT_TRUE(error.getErrorDetails().is_valid());
  EXPECT_EQ(error.getErrorDetails()->size(), 4u);

  // A client error replaces the entries.
  error.setRuntimeError(connection, VELDRA::VELDRA_ERR_INVALID_ROWCOUNT_RETURNED_II, 5, 7);
  EXPECT_TRUE(error);
  EXPECT_EQ(error.m_total_errors, 1u);
  EXPECT_EQ(error.getErrorCode(), 114);
  EXPECT_STREQ(error.getErrorText(), "Invalid row count 5 returned, expected 7");
  EXPECT_STREQ(error.getSQLState(), "HY000");
  error.addMemoryAllocationFailed(3);
  EXPECT_TRUE(error);
  EXPECT_EQ(error.getErrorCode(), -10760);
  EXPECT_STREQ(error.getErrorText(), "Memory allocation failed (3 objects)");
  error.clear();
  EXPECT_FALSE(error);
}

TEST(ConnectionStandIn, SessionsUnderClientConnectionIds) {
  runtime_test::LoopbackSessions sessions;
  duz::allocator& a = runtime().global_allocator();
  VELDRA::Connection connection(runtime(), a);
  EXPECT_EQ(connection.getConnection(), &connection);
  EXPECT_EQ(connection.getPrimaryConnection(), 0);
  EXPECT_EQ(connection.connect(sessions.uri().c_str(), runtime_test::kSessionTimeout), 1);
  EXPECT_EQ(connection.connect(sessions.uri().c_str(), runtime_test::kSessionTimeout), 2);
  EXPECT_EQ(connection.getPrimaryConnection(), 1);
  VELDRA::Error error(a);
  VELDRA::Connection::PhysicalConnection* second = connection.joinToCurrentTransaction(2, false, error);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->packetSize, 1048576u);
  EXPECT_TRUE(second->session.is_valid());
  EXPECT_EQ(connection.joinToCurrentTransaction(3, false, error), nullptr);
  EXPECT_EQ(error.getErrorCode(), -10840);
  EXPECT_EQ(connection.connect("nowhere", 100), 0);
  EXPECT_EQ(connection.error().getErrorCode(), 200100);
  EXPECT_STREQ(connection.error().getErrorText(), "Invalid communication URI: nowhere");

  connection.setClientInfo("APPLICATION", "tests");
  connection.setClientInfo("APPLICATION", "tests again");
  connection.setClientInfo("USER", "me");
  ASSERT_EQ(connection.getClientInfo().size(), 2u);
  EXPECT_STREQ(connection.getClientInfo().begin()->second.buffer(), "tests again");
  EXPECT_FALSE(connection.isSessionContextHandlingNecessary());
  connection.disconnect();
  EXPECT_EQ(connection.joinToCurrentTransaction(1, false, error), nullptr);
}

}  // namespace
