// Traces arbitrary bytes as a request and as a reply packet, in either byte
// order and with a trace size limit, then validates the reply and converts
// it to the native order and back. The packet sits in a heap block of
// exactly the input's size: nothing reads past it, and the data of an
// authentication part never reaches the text.
// Input: one byte of settings (bit 0: big-endian, bit 1: trace as a
// request, bits 2-7: the trace size limit, 0 for none), then the packet.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/TracePacket.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"
#include "duz/streambuf"

using namespace Communication::Protocol;
using fuzzcheck::require;

namespace {

// Keeps the text, for the authentication check.
class Sink : public duz::basic_streambuf<char> {
 public:
  std::string text;

 protected:
  duz::streamsize xsputn(const char* s, duz::streamsize n) override {
    text.append(s, std::size_t(n));
    return n;
  }
  int_type overflow(int_type c) override {
    text.push_back(char(c));
    return c;
  }
};

// An authentication part's data starts its dump with "      0|" after the
// "DATA:" line; only the suppression line may follow.
void requireNoAuthenticationDump(const std::string& text) {
  for (std::size_t at = text.find(" AUTHENTICATION\n"); at != std::string::npos;
       at = text.find(" AUTHENTICATION\n", at + 1)) {
    std::size_t data = text.find("        DATA:\n", at);
    if (data == std::string::npos) break;
    std::size_t next = data + 14;
    require(text.compare(next, 50, "      <Authentication part data suppressed, length") == 0,
            "authentication data suppressed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const EndiannessEnum order = (data[0] & 1) != 0 ? Endianness_BigEndian : Endianness_LittleEndian;
  const bool request = (data[0] & 2) != 0;
  MaxPacketTraceSize = data[0] >> 2;
  fuzzcheck::Block block(data + 1, size - 1);

  Sink sink;
  duz::ostream os(&sink);
  if (request)
    os << RequestPacket::attach(block.begin(), block.n, order);
  else
    os << ReplyPacket(block.begin(), block.n, order);
  requireNoAuthenticationDump(sink.text);

  ReplyPacket reply(block.begin(), block.n, order);
  if (reply.validate(block.n)) {
    reply.convertToNative();
    reply.convertFromNative(order);
  }
  return 0;
}
