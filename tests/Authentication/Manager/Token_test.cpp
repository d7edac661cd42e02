// The method token against the python3 writer of the GSS messages
// (gss_token_model.py, rows in golden_gss_tokens.inc): what it writes is
// python's token byte for byte, python's tokens read back field by field;
// then the refusals of the typed reads and writes.
#include "Authentication/Manager/Token.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Authentication/GSS/Oid.hpp"
#include "Authentication/support/gss_golden.h"
#include "duz/mem_ref"
#include "duz/test_allocator.h"

namespace {

using auth_test::goldenGss;
using Authentication::Length;
using Authentication::Token;
using TokenPtr = duz::smart_ptr<Token>;

// Dotted mechanism identifier that the writes use and that the identifiers read back from the
// golden tokens are compared with.
const char* const KRB5 = "1.2.840.113554.1.2.2";

// Gives the token's whole contents as bytes, or the marker "(nothing)" when read refuses, as it
// does for a freshly created token. This keeps a refused read apart from an empty result in
// EXPECT_EQ.
std::string bytesOf(Token& token) {
  void* data = nullptr;
  Length length = 0;
  if (!token.read(data, length)) return "(nothing)";
  return std::string(static_cast<const char*>(data), length);
}

// Every token, identifier and codec in these tests takes its memory from a. TearDown runs after
// the test body's locals are gone, so it also checks that each of them gave back every block it
// took.
class GssTokenTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(a.outstanding(), 0u); }
  // Constructs the identifier in place through mem_ref, so the smart pointer owns it and frees it
  // to a. Empty or one-arc texts are built the same way and only refused later by writeOid.
  duz::smart_ptr<Authentication::GSS::Oid> oid(const char* dotted) {
    duz::smart_ptr<Authentication::GSS::Oid> o;
    new (o.mem_ref(), a) Authentication::GSS::Oid(dotted, a);
    return o;
  }
  // A token that reads the given bytes, or an invalid pointer when they do not parse, as the
  // malformed and empty inputs further down show.
  TokenPtr over(const std::string& bytes) { return Token::create(bytes.data(), Length(bytes.size()), a); }
  test::TestAllocator a;
};

TEST_F(GssTokenTest, WritesThePythonMessages) {
  {
    TokenPtr t = Token::create(a);
    ASSERT_TRUE(t.is_valid());
    EXPECT_EQ(bytesOf(*t), "(nothing)");
    ASSERT_TRUE(t->writeOid(oid(KRB5)));
    ASSERT_TRUE(t->writeType(Token::TypeServicePrincipalNameRequest));
    EXPECT_EQ(bytesOf(*t), goldenGss("message: krb5 type 1"));
    // The mechanism is its 20 characters, the type one byte.
    TokenPtr back = over(bytesOf(*t));
    Length length = 0;
    // With only a length, readParameter reports the size of the next parameter without taking it.
    // The getParameter calls that follow then still get the mechanism first and the type byte
    // second.
    ASSERT_TRUE(back->readParameter(length));
    EXPECT_EQ(length, 20u);
    void* data = nullptr;
    ASSERT_TRUE(back->getParameter(data, length));
    EXPECT_EQ(std::string(static_cast<char*>(data), length), KRB5);
    ASSERT_TRUE(back->getParameter(data, length));
    EXPECT_EQ(std::string(static_cast<char*>(data), length), std::string("\x01", 1));
  }
  {
    // The client's first message inside its method data.
    TokenPtr t = Token::create(a);
    duz::string name("alice@TEST.LOCAL", a);
    ASSERT_TRUE(t->writeOid(oid(KRB5)) && t->writeType(Token::TypeServicePrincipalNameRequest) &&
                t->writeOid(oid("1.2.840.113554.1.2.2.1")) && t->writeName(name));
    // Wraps the message as method data: the method name "GSS" first, then the whole token contents
    // that read copied into message.
    duz::smart_ptr<Authentication::Codec> data = Authentication::Codec::create(a);
    Authentication::Common::Buffer message;
    ASSERT_TRUE(t->read(message));
    ASSERT_TRUE(data->writeParameter("GSS") && data->writeParameter(message));
    EXPECT_EQ(auth_test::tokenOf(*data), goldenGss("client 1"));
  }
}

TEST_F(GssTokenTest, ReadsThePythonMessages) {
  // server 2: mechanism, type, name type, service name, logon name.
  duz::smart_ptr<Authentication::Codec> data;
  {
    // d ends with this block, so every later read goes through data alone.
    const std::string d = goldenGss("server 2");
    data = Authentication::Codec::create(d.data(), Length(d.size()), a);
  }
  ASSERT_TRUE(data.is_valid());
  Authentication::Common::Buffer name, message;
  ASSERT_TRUE(data->getParameter(name) && data->getParameter(message));
  EXPECT_TRUE(name.equals("GSS"));
  TokenPtr t = Token::create(a);
  // The second parameter of the method data becomes the token's contents; the typed reads below
  // take its fields in the order they were written.
  ASSERT_TRUE(t->assign(message));
  duz::smart_ptr<Authentication::GSS::Oid> mechanism, nameType;
  ASSERT_TRUE(t->readOid(mechanism, a));
  EXPECT_TRUE(mechanism->equals(KRB5));
  Token::Type type = Token::TypeReject;
  ASSERT_TRUE(t->readType(type));
  EXPECT_EQ(type, Token::TypeServicePrincipalNameReply);
  ASSERT_TRUE(t->readOid(nameType, a));
  EXPECT_TRUE(nameType->equals("1.2.840.113554.1.2.2.1"));
  duz::string service(a);
  ASSERT_TRUE(t->readName(service));
  EXPECT_STREQ(service.c_str(), "host/db.example.com@TEST.LOCAL");
  duz::smart_ptr<duz::string> logon;
  ASSERT_TRUE(t->readName(logon));
  ASSERT_EQ(logon->size(), 6u);  // the name and one zero
  EXPECT_EQ(std::string(logon->data(), 6), std::string("ALICE\0", 6));
  // At the end every read is refused; the shared name is released.
  EXPECT_FALSE(t->readName(logon));
  EXPECT_FALSE(logon.is_valid());
  EXPECT_FALSE(t->readOid(mechanism, a));
  EXPECT_TRUE(mechanism->equals(KRB5)) << "a failed read leaves the identifier";
  EXPECT_FALSE(t->readType(type));
  EXPECT_EQ(type, Token::TypeReject);
}

TEST_F(GssTokenTest, ReadTypeTakesExactlyOneByte) {
  struct Case {
    const char* row;
    bool ok;
    int32_t type;
  } cases[] = {
      {"message: krb5 type 1", true, 1},
      {"message: type byte 9", true, 9},  // not checked against the list
      {"message: type of two bytes", false, Token::TypeReject},
      {"message: spnego type 0", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TokenPtr t = over(goldenGss(c.row));
    ASSERT_TRUE(t.is_valid());
    duz::smart_ptr<Authentication::GSS::Oid> mechanism;
    ASSERT_TRUE(t->readOid(mechanism, a));
    // Starts as TypeEstablishedReply so that a refused read is seen to change it: the two-byte row
    // expects TypeReject afterwards, as a refused readType also leaves at the end of the message.
    Token::Type type = Token::TypeEstablishedReply;
    EXPECT_EQ(t->readType(type), c.ok);
    EXPECT_EQ(int32_t(type), c.type);
    if (!c.ok) {
      Length length = 0;
      ASSERT_TRUE(t->readParameter(length)) << "a refused type is not consumed";
      EXPECT_EQ(length, 2u);
    }
  }
}

TEST_F(GssTokenTest, RefusesEmptyInputsAndKeepsWhatItHeld) {
  TokenPtr t = over(goldenGss("message: krb5 type 1"));
  ASSERT_TRUE(t.is_valid());
  const std::string before = bytesOf(*t);
  // A null pointer with a nonzero length, a zero length, and an empty buffer are all refused, and
  // the held bytes stay as before.
  EXPECT_FALSE(t->assign(nullptr, 5));
  EXPECT_FALSE(t->assign("abc", 0));
  EXPECT_FALSE(t->assign(Authentication::Common::Buffer()));
  EXPECT_EQ(bytesOf(*t), before);
  duz::string empty(a);
  EXPECT_FALSE(t->writeName(empty));
  EXPECT_EQ(bytesOf(*t), before);
  EXPECT_FALSE(t->writeOid(duz::smart_ptr<Authentication::GSS::Oid>()));
  EXPECT_FALSE(t->writeOid(oid("")));
  EXPECT_FALSE(t->writeOid(oid("7.1")));  // no identifier: its first arc
  EXPECT_EQ(bytesOf(*t), before);
  // A malformed token replaces nothing it could not read.
  EXPECT_FALSE(t->assign("\x01\x00\x05zz", 5));
  // The same five bytes, and no bytes at all, give no token through create either.
  EXPECT_FALSE(over("\x01\x00\x05zz").is_valid());
  EXPECT_FALSE(over("").is_valid());
}

TEST_F(GssTokenTest, CopiesOnlyIntoRoomEnoughForTheParameter) {
  TokenPtr t = Token::create(a);
  ASSERT_TRUE(t->writeParameter("init-1", 6));
  char room[8] = {0};
  void* into = room;
  // On input, length is the room the caller offers; four is less than the six bytes written.
  Length length = 4;
  EXPECT_FALSE(t->readParameter(into, length)) << "six bytes do not go into four";
  // A buffer over five bytes of room is refused as well. Neither refusal copies anything, so room
  // is still all zeros afterwards.
  Authentication::Common::Buffer small(room, 5);
  EXPECT_FALSE(t->readParameter(small));
  EXPECT_EQ(std::string(room, 8), std::string(8, '\0'));
  // With all eight bytes offered the copy succeeds, and m_Length is set to the six bytes taken.
  Authentication::Common::Buffer enough(room, sizeof room);
  ASSERT_TRUE(t->readParameter(enough));
  EXPECT_EQ(enough.m_Length, 6u);
  EXPECT_EQ(std::string(room, 6), "init-1");
}

TEST_F(GssTokenTest, NothingWithoutMemory) {
  // A budget of 0 lets no allocation through, 1 lets one through, and -1 lifts the limit again, as
  // the token created right after shows.
  a.budget = 0;
  EXPECT_FALSE(Token::create(a).is_valid());
  a.budget = 1;  // the token, not its codec
  EXPECT_FALSE(Token::create(a).is_valid());
  a.budget = -1;
  // An identifier whose bytes cannot be had is an empty one.
  TokenPtr t = over(goldenGss("message: krb5 type 1"));
  duz::smart_ptr<Authentication::GSS::Oid> mechanism;
  a.budget = 0;
  EXPECT_FALSE(t->readOid(mechanism, a));
  a.budget = -1;
  // The failed read leaves the pointer unset, not holding an empty identifier object.
  EXPECT_FALSE(mechanism.is_valid());
}

}  // namespace
