// Feeds arbitrary bytes as the peer's side of a TLS connection to the TLS
// filter, over the test doubles of its stream and engine (a stream in
// memory, an engine that plays a handshake and frames application data as
// plain records). The bytes arrive in pieces of sizes the input picks, the
// stream hands out chunks of a size the input picks, and a non-blocking
// stream says "would block" between pieces; the caller asks for lengths the
// input picks. Oracles, from a model of the records (a 5-byte header with a
// big-endian length, then the body):
// - every record the engine gets is the model's next record, whole;
// - the filter never reads past the record it is completing;
// - the caller gets exactly the bodies of the application records, in
//   order, however it asks;
// - once all bytes have arrived, every whole record reached the engine,
//   unless the peer's alert ended the connection or a header the protocol
//   cannot hold (content type outside 20..24, major version not 3, a length
//   above 2^14 + 2048) was refused; such a header is refused as soon as its
//   5 bytes are in, also when the body never comes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Crypto/SSL/FilterDoubles.h"
#include "support/check.h"

using Crypto::SSL::Engine;
using Crypto::SSL::Filter;
using fuzzcheck::require;
using namespace filter_test;

namespace {

struct Record {
  size_t end;  // offset after the record
  std::string bytes;
};

std::vector<Record> modelRecords(const std::string& in) {
  std::vector<Record> records;
  size_t at = 0;
  while (in.size() - at >= 5) {
    const size_t length = size_t(static_cast<unsigned char>(in[at + 3])) << 8 | static_cast<unsigned char>(in[at + 4]);
    if (in.size() - at - 5 < length) break;
    records.push_back({at + 5 + length, in.substr(at, 5 + length)});
    at += 5 + length;
  }
  return records;
}

// The header at the start of bytes (at least 5 of them).
bool hostile(const std::string& bytes) {
  const unsigned type = static_cast<unsigned char>(bytes[0]);
  const size_t length = size_t(static_cast<unsigned char>(bytes[3])) << 8 | static_cast<unsigned char>(bytes[4]);
  return type < 20 || type > 24 || bytes[1] != 3 || length > 16384 + 2048;
}

// A small generator of the input's choices.
struct Choices {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return bound == 0 ? 0 : (state >> 8) % bound;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 100000) return 0;
  const bool handshake = (data[0] & 1) != 0;
  const bool nonBlocking = (data[0] & 2) != 0;
  const size_t steps = (data[0] >> 2) & 7;  // handshake records before Finished
  MemoryStream stream;
  stream.chunk = data[1] == 0 ? size_t(-1) : data[1];
  stream.mode = nonBlocking ? Communication::Raw::Stream::ModeNonBlocking : Communication::Raw::Stream::ModeBlocking;
  Choices choose{std::uint32_t(data[2]) << 8 | data[3]};
  const std::string peer(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::vector<Record> records = modelRecords(peer);

  duz::allocator& a = Crypto::getAllocator();
  auto* config = new (a.allocate(sizeof(FakeConfiguration))) FakeConfiguration(a);
  Crypto::ConfigurationHndl hConfig(config);
  auto* context = new (a.allocate(sizeof(FakeContext))) FakeContext(Crypto::SSL::EXTERNAL, a);
  config->context = Crypto::SSL::ContextHndl(context);
  auto* engine = new (a.allocate(sizeof(ScriptedEngine))) ScriptedEngine(a);
  Crypto::SSL::EngineHndl hEngine(engine);
  context->engine = engine;
  if (handshake)
    for (size_t i = 0; i < steps; ++i) engine->script.push_back({Engine::NeedWrap, "hello", Engine::NeedWrap});
  engine->script.push_back({Engine::Finished, "", Engine::Finished});
  Filter* filter = Filter::create(&stream, Filter::TypeInitiator, Crypto::SSL::EXTERNAL, hConfig, a);
  require(filter != nullptr, "a filter");

  std::string delivered;
  bool raised = false;
  size_t arrived = 0;
  try {
    if (!handshake) {
      filter->connect();  // an empty script step: finished without traffic
      engine->inputs.clear();
    }
    for (int rounds = 0; rounds < 100000; ++rounds) {
      // The next piece arrives (all at once on a blocking stream).
      if (arrived < peer.size() && (stream.left() == 0 || !nonBlocking)) {
        const size_t piece = nonBlocking ? 1 + choose.next(std::uint32_t(peer.size() - arrived)) : peer.size();
        stream.input += peer.substr(arrived, piece);
        arrived += piece;
      }
      if (engine->getHandshakeStatus() != Engine::Finished) {
        filter->connect();
      } else {
        char buffer[200];
        const size_t want = 1 + choose.next(sizeof buffer);
        int64_t time = 0;
        const size_t n = filter->receive(buffer, want, time);
        require(n <= want, "receive gives at most what was asked");
        delivered.append(buffer, n);
      }
      if (arrived == peer.size() && stream.left() == 0 && nonBlocking) {
        // Everything has arrived and been read: drain what is held.
        if (engine->getHandshakeStatus() == Engine::Finished) {
          char buffer[64];
          int64_t time = 0;
          size_t n;
          while ((n = filter->receive(buffer, sizeof buffer, Communication::Raw::Stream::ModeNonBlocking, time)) > 0)
            delivered.append(buffer, n);
        }
        break;
      }
    }
  } catch (const duz::exception& e) {
    e.mark_processed();
    raised = true;
  }

  // The engine's inputs are the model's records, whole and in order; the
  // initiator's first step, and each step resumed after a would-block, have
  // no input.
  std::vector<std::string> inputs;
  for (const std::string& r : engine->inputs)
    if (!r.empty()) inputs.push_back(r);
  require(!handshake || (!engine->inputs.empty() && engine->inputs[0].empty()), "the handshake starts without input");
  const size_t given = inputs.size();
  require(given <= records.size(), "no record the model does not have");
  std::string bodies;
  bool closed = false, refused = false;
  for (size_t i = 0; i < given; ++i) require(inputs[i] == records[i].bytes, "each record reaches the engine whole");
  // No read ahead: at most the record after the last one handed over.
  const size_t limit = given < records.size() ? records[given].end : peer.size();
  require(stream.position <= limit, "nothing read past the record being completed");

  // Application data: the bodies of what the engine decrypted after the
  // handshake, as the engine double gives them.
  // The engine double's handshake takes one script step per call, also for
  // a call without input: the first steps + 1 calls are the handshake's.
  size_t handshakeRecords = 0;
  if (handshake)
    for (size_t i = 0; i < engine->inputs.size() && i < steps + 1; ++i)
      handshakeRecords += engine->inputs[i].empty() ? 0 : 1;
  for (size_t i = 0; i < given; ++i) {
    const std::string& r = records[i].bytes;
    refused = refused || hostile(r);
    if (i < handshakeRecords) continue;
    if (r[0] == 22) continue;
    if (r[0] == 21) {
      closed = true;
      break;
    }
    bodies += r.substr(5);
  }
  for (size_t i = given; i < records.size() && i <= given; ++i) refused = refused || hostile(records[i].bytes);
  // The header of a record whose body never came.
  const size_t tail = records.empty() ? 0 : records.back().end;
  if (given == records.size() && peer.size() - tail >= 5) refused = refused || hostile(peer.substr(tail, 5));
  if (!raised) require(delivered == bodies, "the caller gets the application bodies in order");
  else require(bodies.compare(0, delivered.size(), delivered) == 0, "what was delivered is a prefix of the bodies");
  if (nonBlocking && !raised) require(given == records.size(), "every whole record reaches the engine");
  if (nonBlocking && raised) require(closed || refused, "only an alert or a refused header ends the connection");
  // A blocking stream ends by running dry, after every whole record.
  if (!nonBlocking) {
    require(raised, "a blocking stream ends by running dry");
    require(given == records.size() || closed || refused, "every whole record reaches the engine");
    require(delivered == bodies || refused, "the caller gets the application bodies in order");
  }

  Filter::destroy(filter);
  return 0;
}
