// Connection URIs: the pieces of a text, the failure forms, argument
// lookups, decimal values as the 32-bit strtol reads them, and the host,
// port and packet size the socket communication takes from a URI.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "duz/exception"
#include "support/raised.h"

namespace {

using VELDRA::ConnectionURI;
using veldra_test::raisedBy;

// Every URI and communication here takes storage from the global allocator.
duz::allocator& alloc() { return duz::allocator::global_allocator(); }

// Text before the first ':' is the scheme and before "://" the protocol; the location runs to the
// next '/' and the path to '?'. The first case gives zarb, tcp, db.example:30015 and ABC/00, and
// the bracketed location is not cut at its colons.
TEST(ConnectionURI, PiecesOfTheText) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* protocol;
    const char* location;
    const char* path;
  } cases[] = {
      {"zarb:tcp://db.example:30015/ABC/00?a=1&b=2", "zarb", "tcp", "db.example:30015", "ABC/00"},
      {"::///", "", "", "", ""},
      {"zarb:tcp:///", "zarb", "tcp", "", ""},
      {"s:p://h/p?", "s", "p", "h", "p"},
      {"s:p://h/a%20b?k=%41", "s", "p", "h", "a%20b"},  // nothing decoded
      {"s:p://[::1]:30013/x/y", "s", "p", "[::1]:30013", "x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectionURI uri(c.text, alloc());
    EXPECT_STREQ(uri.getScheme().c_str(), c.scheme);
    EXPECT_STREQ(uri.getProtocol().c_str(), c.protocol);
    EXPECT_STREQ(uri.getLocation().c_str(), c.location);
    EXPECT_STREQ(uri.getPath().c_str(), c.path);
    EXPECT_STREQ(uri.getURIText().c_str(), c.text);
  }
  // Argument values stay as written too: k reads %41.
  ConnectionURI encoded("s:p://h/a%20b?k=%41", alloc());
  EXPECT_STREQ(encoded.getArgument("k"), "%41");
}

// Each text lacks a piece: the text itself, a protocol, "://", or a '/' after the location. Each
// raises 200100 naming the text, or "(null pointer)", and leaves the URI text empty.
TEST(ConnectionURI, MalformedTextsRaiseWithTheText) {
  const char* const texts[] = {nullptr, "", "zarb", "zarb:tcp", "zarb:tcp:/h/", "zarb:tcp:h/", "zarb:tcp://host"};
  for (const char* text : texts) {
    SCOPED_TRACE(text != nullptr ? text : "null");
    ConnectionURI uri(alloc());
    const auto raised = raisedBy([&] { uri.parse(text); });
    EXPECT_EQ(raised.number, 200100);
    EXPECT_EQ(raised.text, std::string("Invalid communication URI: ") + (text != nullptr ? text : "(null pointer)"));
    EXPECT_TRUE(uri.getURIText().empty());
  }
}

TEST(ConnectionURI, ArgumentsAreFoundWithoutCaseFirstMatchFirst) {
  // Keys match without case and the first match wins, so "key" finds one; "bare" without '=' reads
  // as empty and the empty key finds novalue.
  ConnectionURI uri("s:p://h/p?Key=one&KEY=two&empty=&bare&=novalue&&flag=Yes&t=TrUe&one=1&no=0&y=yes ", alloc());
  EXPECT_STREQ(uri.getArgument("key"), "one");
  EXPECT_STREQ(uri.getArgument("EMPTY"), "");
  EXPECT_STREQ(uri.getArgument("bare"), "");
  EXPECT_STREQ(uri.getArgument(""), "novalue");
  EXPECT_EQ(uri.getArgument("missing"), nullptr);
  EXPECT_EQ(uri.getArgument(nullptr), nullptr);
  // Yes, TrUe and 1 read as true; any other present value, even empty or "yes " with its trailing
  // space, reads false; only a missing key takes the default.
  struct Case {
    const char* key;
    bool defaultValue;
    bool expected;
  } cases[] = {{"flag", false, true}, {"t", false, true},     {"one", false, true},    {"no", true, false},
               {"y", true, false},    {"empty", true, false}, {"missing", true, true}, {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(uri.getBooleanArgument(c.key, c.defaultValue), c.expected);
  }
}

// The copy is read after the original is deleted, so its pieces must live in its own storage.
TEST(ConnectionURI, CopyHasItsOwnPieces) {
  ConnectionURI* original = new ConnectionURI("s:p://h:1/p?a=b", alloc());
  ConnectionURI copy(*original, alloc());
  delete original;
  EXPECT_STREQ(copy.getLocation().c_str(), "h:1");
  EXPECT_STREQ(copy.getArgument("A"), "b");
  EXPECT_STREQ(copy.getURIText().c_str(), "s:p://h:1/p?a=b");
}

// What glibc's strtol gives on a 32-bit long: strtoll's value clamped.
int32_t strtol32(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  // "4294967295" clamps to INT32_MAX and "-2147483649" to INT32_MIN; the 23-digit text, already
  // saturated by strtoll, also gives INT32_MAX.
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

TEST(ConnectionURI, DecimalValuesAsThe32BitStrtol) {
  const char* const texts[] = {"",
                               "0",
                               "42",
                               "  \t\n\v\f\r17",
                               "+7",
                               "-0",
                               "-12x",
                               "x12",
                               "2147483647",
                               "2147483648",
                               "-2147483648",
                               "-2147483649",
                               "99999999999999999999999",
                               "- 5",
                               "0x1F",
                               "00012",
                               "1048575",
                               "4294967295"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Whitespace and a sign are accepted and reading stops at a non-digit: "0x1F" gives 0, "-12x"
    // gives -12, "- 5" gives 0.
    EXPECT_EQ(VELDRA::decimalValue(text), strtol32(text));
  }
  EXPECT_EQ(VELDRA::decimalValue(nullptr), 0);
}

// Port digits split off only after a non-empty name, so "db.example:", ":30015" and "30015" stay
// whole with port 0, and 99999 wraps to 34463. Path ABC/07 gives 30000 + 7 × 100 + 15, or + 13
// with a DATABASENAME key in any case; a one-digit or non-numeric instance gives 0, and an
// explicit port wins.
TEST(SocketCommunicationURI, HostPortAndPacketSize) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    uint32_t packetSize;
  } cases[] = {
      {"zarb:tcp://db.example:30015/", "db.example", 30015, 1048576},
      {"zarb:tcp://[::1]:30013/", "[::1]", 30013, 1048576},
      {"zarb:tcp://db.example/", "db.example", 0, 1048576},
      {"zarb:tcp://db.example:/", "db.example:", 0, 1048576},
      {"zarb:tcp://:30015/", ":30015", 0, 1048576},
      {"zarb:tcp://30015/", "30015", 0, 1048576},
      {"zarb:tcp://h:99999/", "h", uint16_t(99999), 1048576},
      {"zarb:tcp://h/ABC/07", "h", 30015 + 700, 1048576},
      {"zarb:tcp://h/ABC/07?DATABASENAME=x", "h", 30013 + 700, 1048576},
      {"zarb:tcp://h/ABC/07?databasename", "h", 30013 + 700, 1048576},
      {"zarb:tcp://h/ABC/7", "h", 0, 1048576},
      {"zarb:tcp://h/ABC/0x", "h", 0, 1048576},
      {"zarb:tcp://h:1/ABC/07", "h", 1, 1048576},
      {"zarb:tcp://h:1/?PACKETSIZE=1048575", "h", 1, 1048576},
      {"zarb:tcp://h:1/?PACKETSIZE=2000000", "h", 1, 2000000},
      {"zarb:tcp://h:1/?PACKETSIZE=99999999999", "h", 1, 2147483647u},
      {"zarb:tcp://h:1/?PACKETSIZE=-1", "h", 1, 4294967295u},
  };
  // No connection is made, so isConnected stays false.
  VELDRA::ClientRuntime& runtime = *VELDRA::GetClientRuntime(nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectionURI uri(c.text, alloc());
    VELDRA::SocketCommunication communication(uri, runtime, alloc(), 0);
    EXPECT_STREQ(communication.getHost().c_str(), c.host);
    EXPECT_EQ(communication.getPort(), c.port);
    // Packet size defaults to 1048576, and 1048575 gives it too; 99999999999 clamps to 2147483647
    // as decimalValue reads it, and -1 shows as 4294967295.
    EXPECT_EQ(communication.getPacketSize(), c.packetSize);
    EXPECT_FALSE(communication.isConnected());
  }
}

}  // namespace
