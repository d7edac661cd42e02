// The socket communication's receive over any bytes from the server: the
// 56-byte header, the length checks, the choice of buffer and the buffer
// that grows with the bytes. The input is
//   2 bytes  the caller's buffer size (little-endian)
//   1 byte   the largest piece the stream hands out at once (0: 256)
//   the rest the server's bytes, after which the stream raises a receive
//            timeout, as a silent server's socket would.
// Oracles: a reply handed out is the server's first bytes, as long as its
// packet header says (plus 32), in the caller's buffer exactly when it fits
// and is no error segment, else in the one block left of the caller's
// allocator, of exactly its size; a failed receive leaves the caller's
// buffer pointer and nothing allocated; memory held for the reply never
// exceeds what the bytes that arrived justify: 64 KiB until that many have
// come, then 1 MiB (the packet size) and the 64 KiB it outgrew, or ten
// times those bytes; a whole reply of n bytes never held more than
// n + n/4 + 1 MiB at once; every block the receive frees is wiped where
// bytes of the reply were written (all of a block it outgrew, the bytes
// that came of a failed reply's last one) and untouched beyond.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Communication/Raw/Stream.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"
#include "Network/NetworkErrors.hpp"
#include "duz/exception"
#include "support/check.h"
#include "support/peak_allocator.h"

using fuzzcheck::require;

namespace {

// The server's bytes in pieces of at most `piece`; then a receive timeout.
class MemoryStream : public Communication::Raw::Stream {
 public:
  MemoryStream(const uint8_t* data, size_t size, size_t piece) : m_at(data), m_end(data + size), m_piece(piece) {}
  size_t delivered() const { return m_delivered; }

  void connect() override {}
  void accept(const void*, size_t) override {}
  size_t send(const void*, size_t length, int64_t& sendtime) override {
    sendtime = 0;
    return length;
  }
  size_t send(const Communication::Raw::IOVec* iov, size_t count, int64_t& sendtime) override {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
    sendtime = 0;
    return total;
  }
  size_t receive(void* data, size_t length, int64_t& receivetime) override {
    receivetime = 0;
    if (m_at == m_end) duz::tThrow(duz::exception(__FILE__, __LINE__, Network::ERR_NETWORK_RECEIVE_TIMEOUT));
    const size_t n = std::min(std::min(length, m_piece), size_t(m_end - m_at));
    std::memcpy(data, m_at, n);
    m_at += n;
    m_delivered += n;
    return n;
  }
  size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override {
    if (mode == ModeNonBlocking) {
      receivetime = 0;
      return 0;
    }
    return receive(data, length, receivetime);
  }
  void shutdown() override {}
  Mode getMode() const override { return ModeBlocking; }
  bool isEncrypted() const override { return false; }
  void waitMessage(unsigned long) const override {}

 private:
  const uint8_t* m_at;
  const uint8_t* m_end;
  size_t m_piece;
  size_t m_delivered = 0;
};

// A PeakAllocator that fills each block with a mark and, as a block is
// freed, notes how far it is zero (wiped) and whether the mark is whole
// beyond that (untouched).
class MarkingAllocator : public veldra_test::PeakAllocator {
 public:
  static const uint8_t kMark = 0xA5;
  struct Freed {
    size_t size;
    size_t zeros;
    bool markedBeyond;
  };
  std::vector<Freed> freed;

  void* allocateNoThrowImpl(size_t size, const void* caller) override {
    void* p = PeakAllocator::allocateNoThrowImpl(size, caller);
    if (p != nullptr) std::memset(p, kMark, size);
    return p;
  }
  void deallocateImpl(void* p, const void* caller) override {
    const auto block = blocks.find(p);
    if (block != blocks.end()) {
      const uint8_t* bytes = static_cast<const uint8_t*>(p);
      Freed f = {block->second, 0, true};
      while (f.zeros < f.size && bytes[f.zeros] == 0) ++f.zeros;
      for (size_t i = f.zeros; i < f.size && f.markedBeyond; ++i) f.markedBeyond = bytes[i] == kMark;
      freed.push_back(f);
    }
    PeakAllocator::deallocateImpl(p, caller);
  }
};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to 2 MiB: enough for a reply to outgrow the 1 MiB packet buffer.
  if (size < 3 || size > (2u << 20)) return 0;
  const size_t callerSize = size_t(data[0]) | size_t(data[1]) << 8;
  const size_t piece = data[2] != 0 ? data[2] : 256;
  const uint8_t* server = data + 3;
  const size_t serverSize = size - 3;

  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  duz::allocator& objects = runtime.global_allocator();
  VELDRA::ConnectionURI uri("zarb:tcp://127.0.0.1:1/", objects);
  VELDRA::SocketCommunication communication(uri, runtime, objects, 0);
  MemoryStream stream(server, serverSize, piece);
  communication.attachStream(&stream);

  std::vector<uint8_t> callerBuffer(callerSize != 0 ? callerSize : 1);
  void* target = callerBuffer.data();
  MarkingAllocator alloc;
  size_t received = 0;
  int64_t receivetime = 0;
  bool ok = true;
  try {
    communication.receive(&target, callerSize, received, 1000, receivetime, alloc);
  } catch (const duz::exception& e) {
    e.mark_processed();
    ok = false;
  }

  const size_t first = 64 * 1024, packet = 1024 * 1024;
  require(stream.delivered() > first || alloc.peak <= first, "a reply takes 64 KiB until that many bytes came");
  require(alloc.peak <= std::max(first + packet, 10 * stream.delivered()),
          "memory held for a reply follows the bytes that arrived");
  for (size_t i = 0; i < alloc.freed.size(); ++i) {
    const MarkingAllocator::Freed& f = alloc.freed[i];
    require(f.markedBeyond, "a wipe touches no byte beyond those written");
    // The last block of a failed reply holds every byte that came.
    const bool lastOfFailed = !ok && i + 1 == alloc.freed.size();
    require(f.zeros == (lastOfFailed ? stream.delivered() : f.size), "the bytes written are wiped");
  }
  if (!ok) {
    require(target == callerBuffer.data(), "a failed receive leaves the caller's buffer pointer");
    require(alloc.blocks.empty(), "a failed receive leaves nothing allocated");
    require(!communication.isConnected(), "a failed receive releases the connection");
    return 0;
  }
  require(serverSize >= 56, "a reply has its 56 header bytes");
  const size_t expected = size_t(le32(server + 12)) + 32;
  require(received == expected, "the reply is as long as its packet header says");
  require(received <= stream.delivered(), "the reply holds only bytes that arrived");
  require(alloc.peak <= received + received / 4 + packet, "a whole reply takes little more than its size");
  require(std::memcmp(target, server, received) == 0, "the reply is the server's bytes");
  const bool fits = callerSize >= received && server[32 + 12] != 5;
  if (fits) {
    require(target == callerBuffer.data(), "a reply that fits goes into the caller's buffer");
    require(alloc.blocks.empty(), "a reply in the caller's buffer allocates nothing");
  } else {
    require(alloc.blocks.size() == 1 && alloc.blocks.begin()->first == target,
            "a reply that does not fit comes in one block of the caller's allocator");
    require(alloc.blocks.begin()->second == received, "that block is as large as the reply");
  }
  return 0;
}
