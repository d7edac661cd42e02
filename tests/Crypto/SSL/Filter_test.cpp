// The TLS filter's record framing and its use of the engine, over a stream in
// memory and a scripted engine (FilterDoubles.h). The real engine against
// real peers: FilterPeers_test.cpp.
#include "Crypto/SSL/Filter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BasisClient/support/basis_test_support.h"
#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Raised.h"
#include "Crypto/SSL/FilterDoubles.h"
#include "Crypto/support/freed_blocks.h"
#include "Crypto/Trace.hpp"
#include "support/child.h"

namespace {

using Crypto::SSL::Filter;
using Crypto::SSL::Header;
using Communication::Raw::Stream;
using namespace filter_test;
using crypto_test::Raised;
using crypto_test::raisedBy;

// Each case is checked both ways. The five bytes read into a Header must give the type, the
// version and a length taken high byte first (0x01, 0x02 gives 1*256+2 = 258). A new Header built
// from the same fields must then give back the same five bytes.
TEST(HeaderTest, ReadsAndWritesTheWireForm) {
  struct Case {
    unsigned char bytes[5];
    Header::ContentType type;
    int major, minor;
    // The length as bytes 3 and 4 carry it: 0x40, 0x00 is 0x40*256 = 16384, and 0xff, 0xff is
    // 65535.
    size_t length;
  } cases[] = {
      {{22, 3, 1, 0x00, 0x00}, Header::Handshake, 3, 1, 0},
      {{23, 3, 3, 0x40, 0x00}, Header::Application, 3, 3, 16384},
      {{21, 3, 3, 0x01, 0x02}, Header::Alert, 3, 3, 258},
      {{20, 3, 4, 0xff, 0xff}, Header::ChangeCipherSpec, 3, 4, 65535},
  };
  for (const Case& c : cases) {
    Header h;
    // The Header is exactly the five wire bytes, reached through getHeaderAsCharArray, so copying
    // into it is how a received header is read.
    std::memcpy(h.getHeaderAsCharArray(), c.bytes, 5);
    EXPECT_EQ(h.getContentType(), c.type);
    EXPECT_EQ(h.getVersionMajor(), c.major);
    EXPECT_EQ(h.getVersionMinor(), c.minor);
    EXPECT_EQ(h.getLength(), c.length);
    Header w;
    // A new Header starts at length 0, so setLength below is what writes bytes 3 and 4.
    EXPECT_EQ(w.getLength(), 0u);
    // The content type is set by writing byte 0 directly; only version and length go through
    // setters.
    w.getHeaderAsCharArray()[0] = c.bytes[0];
    w.setVersion(uint8_t(c.major), uint8_t(c.minor));
    w.setLength(uint16_t(c.length));
    // The streamed length names the failing case.
    EXPECT_EQ(std::memcmp(w.getHeaderAsCharArray(), c.bytes, 5), 0) << c.length;
  }
}

// Builds the configuration, context and engine in memory from the crypto allocator and keeps a
// handle on each. The configuration hands out context_, and context_ hands out engine_ when a
// filter asks for an engine. The raw pointers are kept so that tests can script the objects and
// read what they recorded.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The object is constructed by placement new in memory from a_. The handle on the next line is
    // what the filter code is given.
    config_ = new (a_.allocate(sizeof(FakeConfiguration))) FakeConfiguration(a_);
    hConfig_ = Crypto::ConfigurationHndl(config_);
    context_ = new (a_.allocate(sizeof(FakeContext))) FakeContext(Crypto::SSL::EXTERNAL, a_);
    // Whatever context type the filter asks for, the configuration answers with this one context.
    config_->context = Crypto::SSL::ContextHndl(context_);
    engine_ = new (a_.allocate(sizeof(ScriptedEngine))) ScriptedEngine(a_);
    hEngine_ = Crypto::SSL::EngineHndl(engine_);
    // One engine serves every handshake of a test. Tests that run several handshakes reset its
    // status and inputs themselves, and one test sets this to nullptr to refuse the engine.
    context_->engine = engine_;
  }
  // Filter::destroy also runs here with nullptr when a test made no filter, just as the loops call
  // it on their first pass. Tests that destroy filter_ themselves reset it or replace it through
  // make before this runs.
  void TearDown() override { Filter::destroy(filter_); }

  // Keeps the new filter in filter_ so that TearDown destroys it. It always passes the fixture's
  // configuration explicitly.
  Filter& make(Filter::Type type, Crypto::SSL::ContextType ctype = Crypto::SSL::EXTERNAL) {
    filter_ = Filter::create(&stream_, type, ctype, hConfig_, a_);
    return *filter_;
  }
  // An initiator whose handshake finished at once, without traffic.
  Filter& established() {
    // A step gives the engine's result, what it produces for the peer and the handshake status it
    // leaves. This single step finishes at once and produces nothing, so no record is read or
    // sent.
    engine_->script = {{Engine::Finished, "", Engine::Finished}};
    make(Filter::TypeInitiator).connect();
    // The handshake's traces are cleared so that later checks count only the test's own traffic.
    stream_.sent.clear();
    engine_->inputs.clear();
    return *filter_;
  }

  duz::allocator& a_ = Crypto::getAllocator();
  // Records the sizes of reads (asked), the writes (sent) and the waits, and serves reads from
  // input starting at its position.
  MemoryStream stream_;
  FakeConfiguration* config_ = nullptr;
  Crypto::ConfigurationHndl hConfig_;
  FakeContext* context_ = nullptr;
  ScriptedEngine* engine_ = nullptr;
  Crypto::SSL::EngineHndl hEngine_;
  Filter* filter_ = nullptr;
};

// Each context type makes create ask the configuration through its own getter. An unknown context
// type (7) falls back to the external getter, and an unknown filter type gives nullptr.
TEST_F(FilterTest, CreateTakesTheContextOfItsTypeAndRefusesUnknownRoles) {
  struct Case {
    int ctype;
    const char* getter;
  } cases[] = {{Crypto::SSL::EXTERNAL, "external"},
               {Crypto::SSL::INTERNAL, "internal"},
               {Crypto::SSL::SMART_DATA_ACCESS, "systempki"},
               {Crypto::SSL::DATABASE_REPLICATION, "replication"},
               {7, "external"}};
  for (const Case& c : cases) {
    Filter* f = Filter::create(&stream_, Filter::TypeAcceptor, Crypto::SSL::ContextType(c.ctype), hConfig_, a_);
    ASSERT_NE(f, nullptr);
    // asked holds the name of the last getter the configuration served.
    EXPECT_EQ(config_->asked, c.getter);
    EXPECT_EQ(f->getContext().get(), context_);
    EXPECT_EQ(f->getType(), Filter::TypeAcceptor);
    EXPECT_TRUE(f->isEncrypted());
    // create makes no engine; it appears only once connect or accept starts the handshake.
    EXPECT_FALSE(f->getEngine().is_valid());
    Filter::destroy(f);
  }
  // Type 2 is neither initiator nor acceptor, so nothing is created.
  EXPECT_EQ(Filter::create(&stream_, Filter::Type(2), Crypto::SSL::EXTERNAL, hConfig_, a_), nullptr);
}

TEST_F(FilterTest, CreateWithoutAConfigurationUsesTheProcessWideOne) {
  config_->setProviderType(Crypto::Provider::TypeOpenSSL);  // nothing left to initialise
  // For this scope hConfig_ is the process-wide configuration, which the overload without a
  // configuration argument must use.
  config_test::ProcessConfiguration scope(hConfig_);
  Filter* f = Filter::create(&stream_, Filter::TypeInitiator, Crypto::SSL::INTERNAL, a_);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(config_->asked, "internal");
  EXPECT_EQ(f->getContext().get(), context_);
  Filter::destroy(f);
}

// The initiator runs one engine step per record and passes each record whole, with its header. It
// sends what each step produces and stops reading as soon as the engine reports Finished.
TEST_F(FilterTest, InitiatorHandsOneWholeRecordPerStepAndSendsTheLastFlight) {
  const std::string serverHello = record(22, "server hello");
  const std::string empty = record(22, "");
  const std::string afterwards = appRecord("early data");
  stream_.input = serverHello + empty + afterwards;
  engine_->script = {{Engine::NeedWrap, "client hello", Engine::NeedWrap},
                     {Engine::NeedWrap, "", Engine::NeedWrap},
                     // TLS 1.3: the step that completes has the client's Finished.
                     {Engine::Finished, "client finished", Engine::Finished}};
  make(Filter::TypeInitiator).connect();
  // The first step gets no input, because the initiator speaks first. Each later step gets exactly
  // one record.
  EXPECT_EQ(engine_->inputs, (std::vector<std::string>{"", serverHello, empty}));
  EXPECT_EQ(stream_.sent, (std::vector<std::string>{"client hello", "client finished"}));
  // A 0-length record is its header alone; nothing after it was read ahead.
  EXPECT_EQ(stream_.asked, (std::vector<size_t>{5, serverHello.size() - 5, 5}));
  // The application record after the handshake is still in the stream, untouched.
  EXPECT_EQ(stream_.left(), afterwards.size());
  // In blocking mode the initiator reads without waiting first.
  EXPECT_EQ(stream_.waits, 0);
  ASSERT_TRUE(filter_->getEngine().is_valid());

  // Done: a second connect has no traffic and reuses the engine.
  filter_->connect();
  EXPECT_EQ(stream_.sent.size(), 2u);
  // The engine made by the first connect is kept, not replaced.
  EXPECT_EQ(context_->enginesMade, 1);
}

// The 45-byte record is fed in two parts. The first connect sends the client hello and then meets
// would-block; the second connect takes the rest and must hand the record to the engine once and
// whole. A split of 44 is 5+40-1, one byte short.
TEST_F(FilterTest, NonBlockingHandshakeKeepsAPartialRecordAcrossWouldBlock) {
  const std::string serverHello = record(22, std::string(40, 'h'));
  // Would-block after each of these byte counts: in the header, at its end,
  // inside the body, one byte short.
  for (size_t split : {1u, 3u, 5u, 6u, 44u}) {
    SCOPED_TRACE(split);
    // This destroys the filter of the previous pass; on the first pass filter_ is still nullptr.
    Filter::destroy(filter_);
    filter_ = nullptr;
    // A new stream resets the input, the position and all counters between passes.
    stream_ = MemoryStream();
    stream_.mode = Stream::ModeNonBlocking;
    engine_->inputs.clear();
    // The engine is shared across passes, so its status is reset to before the handshake.
    engine_->status = Engine::Initializing;
    engine_->script = {{Engine::NeedWrap, "client hello", Engine::NeedWrap},
                       {Engine::NeedWrap, "", Engine::NeedWrap},
                       {Engine::Finished, "", Engine::Finished}};
    stream_.input = serverHello.substr(0, split);
    // Blocking-style reads are not possible here: only part of the record is available, and the
    // step after the hello cannot run yet.
    make(Filter::TypeInitiator).connect();
    // The engine is still at the status the hello step left.
    EXPECT_EQ(engine_->getHandshakeStatus(), Engine::NeedWrap);
    stream_.input += serverHello.substr(split);
    // The second call resumes with the bytes held from the first, plus the rest now in the stream.
    filter_->connect();
    EXPECT_EQ(engine_->getHandshakeStatus(), Engine::Finished);
    // The resumed step has no input; the record reaches the engine whole.
    EXPECT_EQ(engine_->inputs, (std::vector<std::string>{"", "", serverHello}));
  }
}

// accept first uses the bytes the caller passes and reads only what is missing, waiting before
// every read. With 3 bytes given, 5-3 = 2 are read to finish the header, then the body, then the
// next record as header and body.
TEST_F(FilterTest, AcceptorUsesTheCallersBytesFirstAndWaitsBeforeEachRead) {
  const std::string hello = record(22, "client hello");
  const std::string finished = record(22, "client finished");
  struct Case {
    size_t given;               // bytes of the first record the caller read already
    std::vector<size_t> asked;  // reads from the stream
  } cases[] = {
      {hello.size(), {5, finished.size() - 5}},
      {3, {2, hello.size() - 5, 5, finished.size() - 5}},
      {0, {5, hello.size() - 5, 5, finished.size() - 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Filter::destroy(filter_);
    filter_ = nullptr;
    stream_ = MemoryStream();
    engine_->inputs.clear();
    engine_->status = Engine::Initializing;
    engine_->script = {{Engine::NeedWrap, "server flight", Engine::NeedWrap},
                       {Engine::Finished, "tickets", Engine::Finished}};
    // The stream holds only the part the caller has not already given.
    stream_.input = hello.substr(c.given) + finished;
    make(Filter::TypeAcceptor).accept(hello.data(), c.given);
    EXPECT_EQ(engine_->inputs, (std::vector<std::string>{hello, finished}));
    EXPECT_EQ(stream_.sent, (std::vector<std::string>{"server flight", "tickets"}));
    EXPECT_EQ(stream_.asked, c.asked);
    // One wait for each read shows that the acceptor waits before every read, even the short one
    // that completes the header.
    EXPECT_EQ(size_t(stream_.waits), c.asked.size());
    // The engine records that its error stack was cleared during accept.
    EXPECT_TRUE(engine_->errorStackCleared);
  }
}

// The packet trace of an acceptor whose caller read 3 bytes of the first
// header: the missing 2 are read, then the 12-byte body.
TEST_F(FilterTest, AcceptorTracesEachRecordItReads) {
  // Records all trace output. The packet topic is then raised to debug for the accept alone.
  basis_test::ScopedTraceRecorder recorder(Diagnose::Trace_None);
  int8_t old = TRACE_CRYPTO_SSL_PACKET.m_Topic.setGlobalLevel(Diagnose::Trace_Debug);
  const std::string hello = record(22, "client hello");
  engine_->script = {{Engine::Finished, "server flight", Engine::Finished}};
  stream_.input = hello.substr(3);
  make(Filter::TypeAcceptor).accept(hello.data(), 3);
  // The old level comes back before the assertions, so an ASSERT that returns early still leaves
  // the topic as it was.
  TRACE_CRYPTO_SSL_PACKET.m_Topic.setGlobalLevel(old);
  const std::string all = recorder.handler->all();
  size_t at = 0;
  // The lines are expected in this order. got=2 is 5-3; clientLength=17 is the 5-byte header plus
  // the 12-byte body; 13 is the size of "server flight", which is sent as the reply.
  for (const char* line : {"Filter::Acceptor::accept: checking SSL handshake status",
                           "Filter::Acceptor::accept: writing header", "Filter::Acceptor::accept: receive (I)",
                           "Filter::Acceptor::accept: receive (I) got=2, header.getLength()=12, sizeof(header)=5",
                           "Filter::Acceptor::accept: headerLength=12, sizeof(header)=5",
                           "Filter::Acceptor::accept: creating client data, clientLength=17",
                           "Filter::Acceptor::accept: received request (II), got=17",
                           "Filter::Acceptor::accept, wrap result= 6, serverLength=13, clientLength=17",
                           "Filter::Acceptor::accept: sent reply, got=13"}) {
    // Each search starts one past the previous match, so the lines must appear in order.
    size_t found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << all;
    at = found + 1;
  }
}

// The caller's bytes hold the client hello and then a whole data record. accept hands only the
// hello to the engine and keeps the data record for the first receive.
TEST_F(FilterTest, AcceptorKeepsCallerBytesBeyondTheHandshakeForReceive) {
  const std::string hello = record(22, "client hello");
  const std::string data = appRecord("first request");
  engine_->script = {{Engine::Finished, "server flight", Engine::Finished}};
  std::string given = hello + data;
  make(Filter::TypeAcceptor).accept(given.data(), given.size());
  char buffer[64];
  int64_t t = 0;
  size_t n = filter_->receive(buffer, sizeof buffer, t);
  EXPECT_EQ(std::string(buffer, n), "first request");
  // receive served the request without one read from the stream.
  EXPECT_TRUE(stream_.asked.empty());
}

// A step that returns NotHandshaking ends the handshake with the engine's error text. It raises
// 300012 for the initiator and 300013 for the acceptor.
TEST_F(FilterTest, HandshakeFailuresRaiseWithTheEnginesDescription) {
  engine_->errorText = "no shared cipher";
  engine_->script = {{Engine::NotHandshaking, "", Engine::NotHandshaking}};
  Raised r = raisedBy([&] { make(Filter::TypeInitiator).connect(); });
  EXPECT_EQ(r.number, 300012);
  EXPECT_NE(r.text.find("no shared cipher"), std::string::npos) << r.text;
  // The engine was left in a data state, but the filter carries nothing.
  stream_.input = appRecord("unverified");
  char b[16];
  int64_t t = 0;
  // The failed filter never became established, so receive gives 0 without reading the data
  // record.
  EXPECT_EQ(filter_->receive(b, sizeof b, t), 0u);
  EXPECT_TRUE(stream_.asked.empty());

  Filter::destroy(filter_);
  stream_ = MemoryStream();
  // The engine is shared, so its status goes back to before the handshake for the acceptor run.
  engine_->status = Engine::Initializing;
  engine_->script = {{Engine::NotHandshaking, "", Engine::NotHandshaking}};
  stream_.input = record(22, "client hello");
  // The acceptor gets no bytes from the caller, so it reads the hello from the stream.
  r = raisedBy([&] { make(Filter::TypeAcceptor).accept(nullptr, 0); });
  EXPECT_EQ(r.number, 300013);
  EXPECT_NE(r.text.find("no shared cipher"), std::string::npos) << r.text;
}

// Headers that TLS never sends (another protocol's first bytes, a version
// other than 3, a length above 2^14 + 2048) end the handshake at once: the
// body they announce is never waited for.
TEST_F(FilterTest, HeadersThatAreNoTlsEndTheHandshakeAtOnce) {
  struct Case {
    const char* name;
    std::string header;
    bool refused;
  } cases[] = {
      {"mail server greeting", "220 m", true},
      {"HTTP reply", "HTTP/", true},
      {"HTTP request", "GET /", true},
      {"length 0xFFFF", std::string("\x16\x03\x03\xff\xff", 5), true},
      {"one byte above the largest record", std::string("\x17\x03\x03\x48\x01", 5), true},
      {"major version 2", std::string("\x16\x02\x00\x00\x10", 5), true},
      {"major version 4", std::string("\x16\x04\x00\x00\x10", 5), true},
      {"content type 19", std::string("\x13\x03\x03\x00\x10", 5), true},
      {"content type 25", std::string("\x19\x03\x03\x00\x10", 5), true},
      {"content type 24, the largest record", std::string("\x18\x03\x03\x48\x00", 5), false},
      {"content type 20, version 3.0", std::string("\x14\x03\x00\x00\x01", 5), false},
  };
  for (const Case& c : cases) {
    for (Filter::Type role : {Filter::TypeInitiator, Filter::TypeAcceptor}) {
      SCOPED_TRACE(std::string(c.name) + (role == Filter::TypeInitiator ? " to the initiator" : " to the acceptor"));
      Filter::destroy(filter_);
      filter_ = nullptr;
      stream_ = MemoryStream();
      engine_->inputs.clear();
      engine_->status = Engine::Initializing;
      engine_->script = {{Engine::Finished, "", Engine::Finished}};
      // The initiator needs a hello step first, and it sends the hello before it reads.
      if (role == Filter::TypeInitiator) engine_->script.push_front({Engine::NeedWrap, "hello", Engine::NeedWrap});
      Header h;
      std::memcpy(h.getHeaderAsCharArray(), c.header.data(), 5);
      // The body is as long as the header announces, so an accepted header has all of its body
      // available.
      stream_.input = c.header + std::string(h.getLength(), 'b');
      Filter& f = make(role);
      const Raised r = raisedBy([&] {
        if (role == Filter::TypeInitiator)
          f.connect();
        else
          f.accept(nullptr, 0);
      });
      if (c.refused) {
        // Both roles raise 300013 for a refused header, the initiator included.
        EXPECT_EQ(r.number, 300013) << r.text;
        EXPECT_NE(r.errorText.find("peer sent no TLS record"), std::string::npos) << r.errorText;
        // Only the five header bytes were read; the announced body was never waited for.
        EXPECT_EQ(stream_.asked, std::vector<size_t>{5});  // the header only
        int64_t t = 0;
        char b[4];
        // A refused filter never became established, so it gives no data.
        EXPECT_EQ(f.receive(b, sizeof b, t), 0u);
      } else {
        // A number of 0 means nothing was raised and the handshake finished.
        EXPECT_EQ(r.number, 0) << r.text;
        // The accepted header's whole body was read and handed on.
        EXPECT_EQ(stream_.left(), 0u);
      }
    }
  }

  // After the handshake the same header is an error of the connection.
  Filter::destroy(filter_);
  filter_ = nullptr;
  stream_ = MemoryStream();
  engine_->status = Engine::Initializing;
  // established() needs a clean stream and engine status, which the two lines above provide.
  Filter& f = established();
  stream_.input = "HTTP/1.1 200 OK\r\n";
  char b[16];
  int64_t t = 0;
  const Raised r = raisedBy([&] { f.receive(b, sizeof b, t); });
  EXPECT_NE(r.text.find("Filter: invalid record from peer: peer sent no TLS record"), std::string::npos) << r.text;
  // Only the header was taken from the stream before the refusal.
  EXPECT_EQ(stream_.position, 5u);
}

// A handshake step that fails sends what the engine keeps for the peer (its
// alert) before the error goes on, so the peer does not wait for an answer;
// a peer that is gone by then changes nothing.
TEST_F(FilterTest, ARefusedHandshakeSendsTheEnginesAlertFirst) {
  struct Case {
    const char* name;
    Filter::Type role;
    Step failing;
    int error;
  } cases[] = {
      {"initiator, engine raises", Filter::TypeInitiator, {Engine::Ok, "", Engine::NotHandshaking, true}, 300013},
      {"initiator, failed result", Filter::TypeInitiator, {Engine::NotHandshaking, "", Engine::NotHandshaking}, 300012},
      {"acceptor, engine raises", Filter::TypeAcceptor, {Engine::Ok, "", Engine::NotHandshaking, true}, 300013},
      {"acceptor, failed result", Filter::TypeAcceptor, {Engine::NotHandshaking, "", Engine::NotHandshaking}, 300013},
  };
  for (const Case& c : cases) {
    for (bool peerGone : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (peerGone ? ", peer gone" : ""));
      Filter::destroy(filter_);
      filter_ = nullptr;
      stream_ = MemoryStream();
      engine_->inputs.clear();
      engine_->status = Engine::Initializing;
      engine_->errorText = "protocol version";
      // pending is what the engine holds for the peer; the filter must send it before the error
      // passes.
      engine_->pending = "alert";
      if (c.role == Filter::TypeInitiator) {
        engine_->script = {{Engine::NeedWrap, "client hello", Engine::NeedWrap}, c.failing};
        stream_.input = record(22, "server hello");
      } else {
        engine_->script = {c.failing};
        stream_.input = record(22, "client hello");
      }
      // Gone: the client hello still goes out, the alert finds no peer.
      if (peerGone) stream_.sendsBeforeFailure = c.role == Filter::TypeInitiator ? 1 : 0;
      Filter& f = make(c.role);
      const Raised r = raisedBy([&] {
        if (c.role == Filter::TypeInitiator)
          f.connect();
        else
          f.accept(nullptr, 0);
      });
      EXPECT_EQ(r.number, c.error) << r.text;
      EXPECT_NE(r.text.find("protocol version"), std::string::npos) << r.text;
      std::vector<std::string> sent;
      if (c.role == Filter::TypeInitiator) sent.push_back("client hello");
      // With the peer gone the alert send fails, and the handshake's error still wins over the
      // send's error, as the number and text checks above show.
      if (!peerGone) sent.push_back("alert");
      EXPECT_EQ(stream_.sent, sent);
      // The filter took the alert out of the engine whether or not it reached the peer.
      EXPECT_TRUE(engine_->pending.empty());
    }
  }
}

// With no engine, or with no context to make one, the handshake raises 300012 before any record is
// read.
TEST_F(FilterTest, WithoutAnEngineTheHandshakeIsRefused) {
  // The context now gives no engine, so engine creation fails.
  context_->engine = nullptr;
  Raised r = raisedBy([&] { make(Filter::TypeInitiator).connect(); });
  EXPECT_EQ(r.number, 300012);
  EXPECT_NE(r.text.find("Failed to create SSL engine!"), std::string::npos) << r.text;

  Filter::destroy(filter_);
  config_->context.reset();  // a configuration that supplies no context
  r = raisedBy([&] { make(Filter::TypeAcceptor).accept(nullptr, 0); });
  EXPECT_EQ(r.number, 300012);
  // The acceptor gave up before reading from the stream.
  EXPECT_TRUE(stream_.asked.empty());
}

// Stream errors during the handshake pass unchanged to the caller and are traced at error level,
// one text for a failed read and another for a failed send.
TEST_F(FilterTest, PredecessorFailuresDuringTheHandshakeAreTracedAndPassedOn) {
  basis_test::ScopedTraceRecorder recorder(Diagnose::Trace_None);
  int8_t old = TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_Error);
  engine_->script = {{Engine::NeedWrap, "client hello", Engine::NeedWrap}};
  stream_.input = "\x16\x03";  // the peer goes away inside the header
  Raised r = raisedBy([&] { make(Filter::TypeInitiator).connect(); });
  // The error is the stream's own, with no TLS text around it.
  EXPECT_NE(r.text.find("Connection closed by peer"), std::string::npos) << r.text;
  EXPECT_NE(recorder.handler->all().find("Filter::Initiator::connect EXTERNAL: caught exception receiving request: "),
            std::string::npos)
      << recorder.handler->all();

  Filter::destroy(filter_);
  engine_->status = Engine::Initializing;
  engine_->script = {{Engine::NeedWrap, "client hello", Engine::NeedWrap}};
  // Every send now raises, starting with the client hello.
  stream_.failSend = true;
  r = raisedBy([&] { make(Filter::TypeInitiator).connect(); });
  // The message of the send's error is passed on as it is.
  EXPECT_EQ(r.message, "send failed");
  EXPECT_NE(recorder.handler->all().find(": caught exception sending request: "), std::string::npos);
  TRACE_CRYPTO.m_Topic.setGlobalLevel(old);
}

// send splits the data into records of at most 16384 bytes and makes one stream write per record.
// For example, 40000 bytes become 16384+16384+7232.
TEST_F(FilterTest, SendCutsDataIntoRecordsOfThePacketSize) {
  Filter& f = established();
  struct Case {
    size_t length;
    std::vector<size_t> records;
  } cases[] = {{1, {1}}, {16384, {16384}}, {16385, {16384, 1}}, {40000, {16384, 16384, 7232}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    stream_.sent.clear();
    engine_->encrypted.clear();
    std::string data(c.length, 'd');
    // Letters cycle through the data, so records that are reordered or overlap would show up in
    // back.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    int64_t sendtime = 99;
    EXPECT_EQ(f.send(data.data(), data.size(), sendtime), c.length);
    EXPECT_EQ(engine_->encrypted, c.records);
    ASSERT_EQ(stream_.sent.size(), c.records.size());  // one write per record
    std::string back;
    // Here a record's body is the plaintext itself, so dropping each 5-byte header rebuilds the
    // data.
    for (const std::string& r : stream_.sent) back += r.substr(5);
    EXPECT_EQ(back, data);
    // The caller's 99 is not kept: after send the value comes from the predecessor's sends.
    EXPECT_EQ(sendtime, int64_t(c.records.size()));  // the predecessor's time only
  }
  int64_t t = 0;
  // Zero bytes send nothing and return 0.
  EXPECT_EQ(f.send("", 0, t), 0u);
}

// The buffers are sent in order as one record, and the empty buffer adds nothing. Before the
// handshake the vector form returns 0 without sending.
TEST_F(FilterTest, GatheringSendSendsTheBuffersInOrder) {
  Communication::Raw::IOVec iov[3] = {{const_cast<char*>("0123456789"), 10},
                                      {nullptr, 0},
                                      {const_cast<char*>("abcde"), 5}};
  int64_t t = 0;
  // The vector form returns 0 here, while the byte form asserts (see the next test).
  EXPECT_EQ(make(Filter::TypeInitiator).send(iov, 3, t), 0u);  // no handshake yet
  EXPECT_TRUE(stream_.sent.empty());
  Filter::destroy(filter_);
  Filter& f = established();
  EXPECT_EQ(f.send(iov, 3, t), 15u);
  // 10+0+5 bytes gathered into a single 15-byte record.
  EXPECT_EQ(stream_.sent, std::vector<std::string>{appRecord("0123456789abcde")});
  // A count of 0 buffers returns 0.
  EXPECT_EQ(f.send(iov, 0, t), 0u);
}

TEST_F(FilterTest, SendBeforeTheHandshakeIsAProgrammingError) {
  // Turns the failed assertion into a Diagnose::AssertError exception that the check below can
  // catch.
  basis_test::ScopedThrowingAssertHandler handler;
  int64_t t = 0;
  EXPECT_THROW(make(Filter::TypeInitiator).send("x", 1, t), Diagnose::AssertError);
  EXPECT_TRUE(stream_.sent.empty());
}

// A record that yields no data (the post-handshake ticket) is passed on. Whatever of a data record
// the caller did not ask for is kept, and later receives and waitMessage use it before touching
// the stream.
TEST_F(FilterTest, ReceiveHoldsWhatTheCallerDidNotAskFor) {
  Filter& f = established();
  stream_.input = record(22, "ticket") + appRecord("0123456789") + appRecord("next");
  char b[16];
  int64_t t = 0;
  // The post-handshake record is passed on; the data record follows.
  ASSERT_EQ(f.receive(b, 4, t), 4u);
  EXPECT_EQ(std::string(b, 4), "0123");
  size_t reads = stream_.asked.size();
  // Held bytes count as a message, so the wait never reaches the stream.
  f.waitMessage(10);
  EXPECT_EQ(stream_.waits, 0);
  ASSERT_EQ(f.receive(b, 3, Stream::ModeNonBlocking, t), 3u);
  EXPECT_EQ(std::string(b, 3), "456");
  // Only the 3 held bytes are returned. The next record is not read to fill the 16-byte buffer.
  ASSERT_EQ(f.receive(b, sizeof b, t), 3u);
  EXPECT_EQ(std::string(b, 3), "789");
  EXPECT_EQ(stream_.asked.size(), reads);  // all from what was held
  EXPECT_EQ(f.receive(b, sizeof b, Stream::ModeNonBlocking, t), 0u);  // never reads the network
  EXPECT_EQ(stream_.asked.size(), reads);
  f.waitMessage(10);
  // Nothing was held any more, so waitMessage waited on the stream.
  EXPECT_EQ(stream_.waits, 1);
  ASSERT_EQ(f.receive(b, sizeof b, t), 4u);
  EXPECT_EQ(std::string(b, 4), "next");
}

// Decrypted bytes held for the caller may be secret: the block that holds
// them is wiped before it goes back, when a longer rest replaces it and
// when the filter goes (the crypto allocator is replaced, in a child
// process, by one that keeps what it is given back).
TEST_F(FilterTest, HeldDataIsWipedBeforeItsMemoryGoesBack) {
  const std::string first = "cookie-one-4f1c", second = "cookie-two-longer-than-the-first-9d27e0";
  // This runs in a child process because the allocator is replaced for the whole process.
  VELDRA_EXPECT_IN_CHILD(([&] {
    crypto_test::FreedBlocks recorder;
    Crypto::replaceAllocator(&recorder);
    Filter& f = established();
    engine_->reverses = true;  // the plaintext is only in the filter's hands
    // The stream carries only the reversed cookies.
    stream_.input = appRecord(std::string(first.rbegin(), first.rend())) +
                    appRecord(std::string(second.rbegin(), second.rend()));
    char b[64];
    int64_t t = 0;
    ASSERT_EQ(f.receive(b, 1, t), 1u);
    // This is the 14 bytes left of the first cookie, all from the held block.
    ASSERT_EQ(f.receive(b, sizeof b, t), first.size() - 1);
    ASSERT_EQ(f.receive(b, 1, t), 1u);  // the longer rest needs a larger block
    Filter::destroy(filter_);
    filter_ = nullptr;
    // The allocator is restored before the checks. The recorder then holds every block that was
    // given back.
    Crypto::replaceAllocator(nullptr);
    // Every block taken was given back, including the held one freed by destroy.
    EXPECT_EQ(recorder.outstanding(), 0u);
    EXPECT_GE(recorder.freed.size(), 2u);
    // Neither held rest survives in any freed block.
    EXPECT_EQ(recorder.holding({first.substr(1), second.substr(1)}), 0u);
  })());
}

// Before the handshake, receive gives 0 in both modes without reading the data record.
TEST_F(FilterTest, ReceiveBeforeTheHandshakeGivesNothing) {
  stream_.input = appRecord("data");
  char b[8];
  int64_t t = 0;
  EXPECT_EQ(make(Filter::TypeInitiator).receive(b, sizeof b, t), 0u);
  EXPECT_EQ(filter_->receive(b, sizeof b, Stream::ModeNonBlocking, t), 0u);
  EXPECT_TRUE(stream_.asked.empty());
}

// In non-blocking mode a record that arrives 2, 5 and 9 bytes at a time is held across calls. That
// is inside the header, at its end and inside the body. Each call gives 0 until the record is
// complete.
TEST_F(FilterTest, NonBlockingReceiveKeepsAPartialRecord) {
  Filter& f = established();
  stream_.mode = Stream::ModeNonBlocking;
  const std::string data = appRecord("split across reads");
  char b[64];
  int64_t t = 0;
  for (size_t at : {2u, 5u, 9u}) {
    // Appends bytes until the input is `at` long: first 2, then 3 more, then 4 more.
    stream_.input += data.substr(stream_.input.size(), at - stream_.input.size());
    EXPECT_EQ(f.receive(b, sizeof b, t), 0u) << at;
  }
  // The filter already holds the first 9 bytes, so only the rest of the record must come from
  // here.
  stream_.input = data;
  ASSERT_EQ(f.receive(b, sizeof b, t), data.size() - 5);
  EXPECT_EQ(std::string(b, data.size() - 5), "split across reads");
  // The engine saw the record once, whole, and not in pieces.
  EXPECT_EQ(engine_->inputs, std::vector<std::string>{data});
}

// The closing alert record, the one shutdown sends, ends a receive with an error. A record cut
// short passes the stream's own error instead.
TEST_F(FilterTest, APeerThatClosedTheConnectionIsAnError) {
  Filter& f = established();
  stream_.input = record(21, std::string("\x01\x00", 2));
  char b[8];
  int64_t t = 0;
  Raised r = raisedBy([&] { f.receive(b, sizeof b, t); });
  EXPECT_NE(r.text.find("Filter: connection closed by peer"), std::string::npos) << r.text;
  // A record cut short by the peer's end: the stream's error passes.
  stream_ = MemoryStream();
  // Six bytes are the header plus one byte of the 3-byte body; then the stream has no more.
  stream_.input = appRecord("cut").substr(0, 6);
  r = raisedBy([&] { f.receive(b, sizeof b, t); });
  EXPECT_EQ(r.message, "Connection closed by peer");
}

// shutdown sends the closing alert once. After it every call except setTimeout raises 1000013 with
// a message that names the call.
TEST_F(FilterTest, ShutdownSendsTheClosingMessageOnceAndEndsTheFilter) {
  Filter& f = established();
  f.shutdown();
  // The second call sends nothing more.
  f.shutdown();
  EXPECT_EQ(stream_.sent, std::vector<std::string>{record(21, std::string("\x01\x00", 2))});
  char b[4];
  int64_t t = 0;
  Communication::Raw::IOVec iov = {b, 1};
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"connect", [&] { f.connect(); }},
      {"accept", [&] {
         // A separate acceptor is used so that f stays as it is. The Destroy guard frees the
         // acceptor even though accept raises.
         Filter* a = Filter::create(&stream_, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, hConfig_, a_);
         a->shutdown();
         struct Destroy {
           Filter* f;
           ~Destroy() { Filter::destroy(f); }
         } d{a};
         a->accept(nullptr, 0);
       }},
      {"send", [&] { f.send(b, 1, t); }},
      {"send", [&] { f.send(&iov, 1, t); }},
      {"receive", [&] { f.receive(b, 1, t); }},
      {"receive", [&] { f.receive(b, 1, Stream::ModeNonBlocking, t); }},
      {"waitMessage", [&] { f.waitMessage(1); }},
  };
  for (const Case& c : cases) {
    Raised r = raisedBy(c.call);
    EXPECT_EQ(r.number, 1000013) << c.name;
    // The message names the call made after shutdown.
    EXPECT_EQ(r.message, std::string("Filter: called ") + c.name + " after shutdown!");
  }
  f.setTimeout(5);  // still allowed
  // shutdown keeps the engine; only destruction lets go of it.
  EXPECT_TRUE(f.getEngine().is_valid());
}

// destroy runs a shutdown whose failing send must not escape. A filter that never made an engine
// sends nothing when destroyed.
TEST_F(FilterTest, DestructionShutsDownAndSwallowsThePredecessorsError) {
  established();
  stream_.failSend = true;
  // The send fails here, but destroy does not raise.
  Filter::destroy(filter_);
  filter_ = nullptr;
  // The one reference left is the fixture's hEngine_.
  EXPECT_EQ(engine_->getRefCount(), 1u);  // the filter let go of its engine
  // Without an engine nothing is sent.
  stream_.failSend = false;
  // No handshake ran, so this filter has no engine and no closing alert to send.
  Filter::destroy(&make(Filter::TypeInitiator));
  filter_ = nullptr;
  EXPECT_TRUE(stream_.sent.empty());
}

}  // namespace
