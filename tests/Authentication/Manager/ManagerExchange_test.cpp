// A client manager and a server manager wired to each other in one process,
// each with scripted methods; every token on the wire is the python writer's
// (golden_tokens.inc, "round trips").
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/support/golden.h"
#include "Authentication/support/scripted_method.h"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;
using auth_test::answers;
using auth_test::fails;
using auth_test::goldenToken;
using auth_test::ScriptedMethod;

// Copies an output token into a string. A null pointer gives an empty string whatever the length,
// so output that was never set compares as empty.
std::string bytes(const void* data, size_t length) {
  return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
}

// Connects the two managers by hand: each output token becomes the other side's input, and every
// token on the wire must match the golden one.
TEST(ManagerExchange, ClientAndServerRunAnExchangeOfTwoRoundTrips) {
  auth_test::NoFamilies noFamilies;
  test::TestAllocator a;
  {
    // The factory returns a smart pointer, and is_valid confirms it holds a manager before
    // anything is called on it.
    duz::smart_ptr<Manager::Initiator> client = Manager::createInitiatorSmartPtr(a);
    ASSERT_TRUE(client.is_valid());
    ASSERT_TRUE(client->setLogonName("Alice"));
    // Scripted methods replay their steps in order. A answers once only, while B answers twice
    // with tokens and then completes without a token.
    ScriptedMethod* clientA =
        ScriptedMethod::make(a, TypeSCRAMSHA256, "SCRIPTA", {answers(Manager::StatusContinue, {"SCRIPTA", "a-first"})});
    ScriptedMethod* clientB = ScriptedMethod::make(
        a, TypeSCRAMMD5, "SCRIPTB",
        {answers(Manager::StatusContinue, {"SCRIPTB", "b-first"}),
         answers(Manager::StatusFinal, {"SCRIPTB", "b-second"}), answers(Manager::StatusComplete, {})});
    client->addMethod(clientA);
    client->addMethod(clientB);
    ASSERT_TRUE(client->initialize(true));
    ASSERT_TRUE(client->setPlainVerifier("secret", 6));

    // Server side. Its A is scripted to fail, so the server must pass over it and answer with B.
    Manager::Acceptor server(false, a);
    ScriptedMethod* serverA = ScriptedMethod::make(a, TypeSCRAMSHA256, "SCRIPTA", {fails("not for you")});
    ScriptedMethod* serverB = ScriptedMethod::make(a, TypeSCRAMMD5, "SCRIPTB",
                                                   {answers(Manager::StatusContinue, {"SCRIPTB", "B-challenge"}),
                                                    answers(Manager::StatusComplete, {"SCRIPTB", "B-done"})});
    server.addMethod(serverA);
    server.addMethod(serverB);
    ASSERT_TRUE(server.initialize(true));
    // serverB records the stored verifier it receives, and this is checked at the end.
    ASSERT_TRUE(server.setHashedVerifier("stored", 6));

    void* out = nullptr;
    size_t outLength = 0;
    Manager::Status clientStatus = Manager::StatusInitial, serverStatus = Manager::StatusInitial;

    // Request 1: the logon name and both methods' first tokens.
    ASSERT_TRUE(client->evaluate(nullptr, 0, out, outLength, clientStatus));
    const std::string request1 = bytes(out, outLength);
    EXPECT_EQ(request1, goldenToken("round trips: request 1"));

    // The server tries A (which fails), then answers with B.
    ASSERT_TRUE(server.setInputToken(request1.data(), request1.size()));
    ASSERT_TRUE(server.evaluate(serverStatus));
    EXPECT_EQ(serverStatus, Manager::StatusContinue);
    EXPECT_EQ(serverA->inputs, std::vector<std::string>{goldenToken("round trips: pair A")});
    EXPECT_EQ(serverB->inputs, std::vector<std::string>{goldenToken("round trips: pair B")});
    ASSERT_TRUE(server.getOutputToken(out, outLength));
    const std::string reply1 = bytes(out, outLength);
    EXPECT_EQ(reply1, goldenToken("round trips: reply 1"));

    // Request 2: B's final token behind the logon name.
    ASSERT_TRUE(client->evaluate(reply1.data(), reply1.size(), out, outLength, clientStatus));
    EXPECT_EQ(clientStatus, Manager::StatusFinal);
    const std::string request2 = bytes(out, outLength);
    EXPECT_EQ(request2, goldenToken("round trips: request 2"));

    ASSERT_TRUE(server.setInputToken(request2.data(), request2.size()));
    // The second request goes through evaluateConnectRequest, which also takes the client's user,
    // host and pid strings, and finishes the server at Completed.
    ASSERT_TRUE(server.evaluateConnectRequest(serverStatus, "alice", "client.example", "4242"));
    EXPECT_EQ(serverStatus, Manager::StatusComplete);
    EXPECT_EQ(serverB->inputs.back(), goldenToken("round trips: method input 2"));
    EXPECT_EQ(server.getInternalStatus(), Manager::Completed);
    ASSERT_TRUE(server.getOutputToken(out, outLength));
    const std::string reply2 = bytes(out, outLength);
    EXPECT_EQ(reply2, goldenToken("round trips: reply 2"));

    ASSERT_TRUE(client->evaluate(reply2.data(), reply2.size(), out, outLength, clientStatus));
    EXPECT_EQ(clientStatus, Manager::StatusComplete);
    // Both sides settle on B, the method whose reply came back. The client's A never saw a second
    // input.
    EXPECT_EQ(client->getActualAuthMethod(), clientB);
    EXPECT_EQ(server.getActualAuthMethod(), serverB);
    EXPECT_EQ(clientA->inputs.size(), 1u);
    EXPECT_EQ(clientB->plainVerifiers, std::vector<std::string>{"secret"});
    EXPECT_EQ(serverB->hashedVerifiers, std::vector<std::string>{"stored"});
    // serverB saw the logon name carried in request 1, not the user string given with the connect
    // request.
    EXPECT_EQ(serverB->namesAtEvaluate.front(), "Alice");
  }
  // Once both managers are gone, no scripted method is alive and every allocation has been
  // returned.
  EXPECT_EQ(ScriptedMethod::alive(), 0);
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
