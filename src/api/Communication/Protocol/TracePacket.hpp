// The packet trace: request and reply packets written to a trace stream as
// text, with each part's data as a hex dump. The text is part of the
// product's trace files and fixed down to the spaces.
//
// A packet of the other byte order is traced with its header fields
// byte-swapped and walked with the byte-swapping part walk; nothing is
// written into the packet. Only what the packet and segment walks yield is
// read, so a malformed packet ends its trace with an INVALID line instead
// of a read past what was received.
//
// The data of an authentication part (kind 33: salts, challenges, proofs,
// cookies, assertions, tickets) is never dumped: its trace shows the
// length only.
//
// Nothing is allocated: each dump line is built in a fixed buffer and
// written at once.
#ifndef API_COMMUNICATION_PROTOCOL_TRACEPACKET_HPP
#define API_COMMUNICATION_PROTOCOL_TRACEPACKET_HPP

#include <cstddef>
#include <cstdint>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/OptionEnumerations.hpp"
#include "api/Communication/Protocol/Part.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "duz/ostream"

namespace Communication {
namespace Protocol {

// When positive, at most this many data bytes of each part are dumped;
// initially -1 (no limit). Process-wide; set it before tracing starts.
extern int MaxPacketTraceSize;

// The argument of the hex dump: size bytes at ptr, each line preceded by
// padding spaces.
struct _tracebuffer {
  _tracebuffer(const void* p, size_t n, int pad = 0) : ptr(p), size(n), padding(pad) {}
  const void* ptr;
  size_t size;
  int padding;
};

// Bit sets of a part's attributes and of a request's command options, for
// printing.
struct PartAttributeSet {
  uint8_t bits;
};
struct CommandOptionSet {
  uint8_t bits;
};

// The whole packet, from "<REQUEST>" or "<REPLY>" to the closing line.
duz::ostream& operator<<(duz::ostream& os, const RequestPacket& packet);
duz::ostream& operator<<(duz::ostream& os, const ReplyPacket& packet);
// One segment, traced as number of count; one part, traced as number.
duz::ostream& trace_segment(duz::ostream& os, const RequestSegment& segment, int number, int count,
                            bool isbyteswapNeeded);
duz::ostream& trace_segment(duz::ostream& os, const ReplySegment& segment, int number, int count,
                            bool isbyteswapNeeded);
duz::ostream& trace_part(duz::ostream& os, int number, const Part& part, bool isbyteswapNeeded);
// One line per 16 bytes: padding spaces, then 80 columns: the offset as
// "%7X", "|", 16 hex pairs each with a space, "|" at 55, the characters
// (32..127 as themselves, others "."), "|" at 72, spaces to 79.
duz::ostream& operator<<(duz::ostream& os, const _tracebuffer& buffer);

// Names, upper case; "INVALID" or "INVALID(" value ")" for unknown values.
duz::ostream& operator<<(duz::ostream& os, SegmentKind kind);
duz::ostream& operator<<(duz::ostream& os, MessageTypeEnum type);
duz::ostream& operator<<(duz::ostream& os, MessageType type);
duz::ostream& operator<<(duz::ostream& os, PartKind kind);
duz::ostream& operator<<(duz::ostream& os, FunctionCodeEnum code);
duz::ostream& operator<<(duz::ostream& os, ServiceType type);
duz::ostream& operator<<(duz::ostream& os, PartitionMethodEnum method);
duz::ostream& operator<<(duz::ostream& os, PartAttributeSet attributes);
duz::ostream& operator<<(duz::ostream& os, CommandOptionSet options);

}  // namespace Protocol
}  // namespace Communication

#endif
