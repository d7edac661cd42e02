// The logon over any server replies: a session whose communication object
// hands out the input's replies in turn (each a 32-bit little-endian length
// and that many bytes), framed as the socket communication frames a reply
// (the variable part's length matches what was received, and a reply too
// short for a segment header is refused). When the replies run out the
// connection is closed. Oracles: no read outside a reply, no leak or double
// free of a reply buffer (ASan), and a reply handed to the caller is one of
// the caller's packet or a buffer of the caller's allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/VELDRA/impl/fuzz_runtime.h"
#include "Network/NetworkErrors.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "duz/exception"
#include "support/check.h"

using fuzzcheck::require;
namespace Layout = Communication::Protocol::Layout;

namespace {

class ReplayCommunication : public VELDRA::ClientCommunication {
 public:
  ReplayCommunication(VELDRA::Runtime& runtime, duz::allocator& allocator, const uint8_t* data, size_t size)
      : ClientCommunication(runtime, allocator, VELDRA::GlobalProcessStamp), m_at(data), m_end(data + size) {}

  void getRemoteAddress(duz::string& address) override { address.clear(); }
  uint32_t getPacketSize() override { return 65536; }
  void getVersionInfo(VELDRA::Runtime::ServerVersionInfo& versionInfo) override {
    std::memset(&versionInfo, 0, sizeof versionInfo);
  }
  void open(uint32_t) override {}
  void close() override {}
  void request(const void* const*, const size_t*, size_t, uint32_t, int64_t& sendtime) override { sendtime = 0; }
  void receive(void** buffer, size_t buffersize, size_t& receivedbytes, uint32_t, int64_t& receivetime,
               duz::allocator& alloc) override {
    receivetime = 0;
    receivedbytes = 0;
    uint32_t length = 0;
    if (m_end - m_at < 4) raise(Network::ERR_NETWORK_CONNECTION_CLOSED);
    std::memcpy(&length, m_at, 4);
    m_at += 4;
    if (length > size_t(m_end - m_at)) length = uint32_t(m_end - m_at);
    const uint8_t* reply = m_at;
    m_at += length;
    if (length < Layout::kPacketHeaderSize + Layout::kSegmentHeaderSize) raise(VELDRA::ERR_VELDRA_PROTOCOL_ERROR);
    void* target = *buffer;
    // A reply that does not fit, or an error reply, comes in a new buffer.
    if (buffersize < length || reply[Layout::kPacketHeaderSize + Layout::kSegmentKind] == 5)
      target = alloc.allocate(length);
    std::memcpy(target, reply, length);
    Layout::store<uint32_t>(static_cast<unsigned char*>(target) + Layout::kPacketVarpartLength,
                            length - uint32_t(Layout::kPacketHeaderSize));
    *buffer = target;
    receivedbytes = length;
  }
  void abort() override {}
  void breakChannel() override {}

 private:
  [[noreturn]] static void raise(const duz::error_code& code) { duz::tThrow(duz::exception(__FILE__, __LINE__, code)); }
  const uint8_t* m_at;
  const uint8_t* m_end;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  VELDRA::ClientRuntime& runtime = fuzz_support::runtime();
  duz::allocator& allocator = runtime.global_allocator();
  // The replies in a block of exactly their size.
  fuzzcheck::Block replies(data, size);
  VELDRA::Runtime::Session session;
  new (session.mem_ref(), allocator) ReplayCommunication(runtime, allocator, replies.get(), size);
  // The caller's packet buffer: its header gives the capacity.
  std::vector<unsigned char> packet(4096);
  { Communication::Protocol::RequestPacket(packet.data(), packet.size()); }
  void* reply = nullptr;
  char cookie[32] = {};
  VELDRA::Runtime::Error error;
  const bool ok = runtime.authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, "tiger",
                                       VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, packet.data(), &reply,
                                       5000, allocator, nullptr, error);
  if (!ok) require(error.errortext[0] != '\0', "a failed logon says why");
  if (reply != nullptr && reply != packet.data()) allocator.deallocate(reply);
  return 0;
}
