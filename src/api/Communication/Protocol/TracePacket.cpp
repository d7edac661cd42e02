/*
 * Renders request and reply packets as indented text for the protocol trace. tracePacket walks the
 * segments, trace_segment prints each segment's header fields and walks its parts, and trace_part
 * prints the part header and then a hex dump of its data through the _tracebuffer operator.
 * Multi-byte header fields are loaded with the packet's byte-swap flag, so a packet in the other
 * byte order prints correctly. The global MaxPacketTraceSize caps how many data bytes of each part
 * are dumped. Enum and bit-set values print through small name tables that fall back to an
 * INVALID, UNKNOWN or plain numeric form for values without a name.
 */
#include "api/Communication/Protocol/TracePacket.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

// Zero or negative means no cap; a positive value limits each part's dump to that many data bytes.
int MaxPacketTraceSize = -1;

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Name tables indexed by value; null: no name.
const char* const kSegmentKindNames[] = {"NIL", "CMD", "RETURN", "PROCCALL", "PROCREPLY", "ERROR"};

// Pairs for tables whose values do not form a dense range from zero; lookup searches them
// linearly.
struct ValueName {
  int value;
  const char* name;
};

// Entry order does not matter for printing; if a value appeared twice, the first entry would win.
const ValueName kMessageTypeNames[] = {
    {MessageType_Nil, "NIL"},
    {MessageType_ExecuteDirect, "EXECUTEDIRECT"},
    {MessageType_Prepare, "PREPARE"},
    {MessageType_XA_Start, "XA START"},
    {MessageType_XA_Join, "XA JOIN"},
    {MessageType_XA_Commit, "XA COMMIT"},
    {MessageType_XA_Rollback, "XA ROLLBACK"},
    {MessageType_Execute, "EXECUTE"},
    {MessageType_ReadLOB, "READLOB"},
    {MessageType_WriteLOB, "WRITELOB"},
    {MessageType_Ping, "PING"},
    {MessageType_Authenticate, "AUTHENTICATE"},
    {MessageType_Connect, "CONNECT"},
    {MessageType_Commit, "COMMIT"},
    {MessageType_Rollback, "ROLLBACK"},
    {MessageType_CloseResultSet, "CLOSERESULTSET"},
    {MessageType_DropStatementID, "DROPSTATEMENTID"},
    {MessageType_FetchNext, "FETCHNEXT"},
    {MessageType_FetchAbsolute, "FETCHABSOLUTE"},
    {MessageType_FetchRelative, "FETCHRELATIVE"},
    {MessageType_FetchFirst, "FETCHFIRST"},
    {MessageType_FetchLast, "FETCHLAST"},
    {MessageType_FetchLastWithRowNo, "FETCHLASTWITHROWNO"},
    {MessageType_Disconnect, "DISCONNECT"},
    {MessageType_ExecuteItab, "EXECUTE ITAB"},
    {MessageType_FetchNextItab, "FETCH NEXT ITAB"},
    {MessageType_XOpen_XAStart, "XOPEN XA START"},
    {MessageType_XOpen_XAEnd, "XOPEN XA END"},
    {MessageType_XOpen_XAPrepare, "XOPEN XA PREPARE"},
    {MessageType_XOpen_XACommit, "XOPEN XA COMMIT"},
    {MessageType_XOpen_XARollback, "XOPEN XA ROLLBACK"},
    {MessageType_XOpen_XARecover, "XOPEN XA RECOVER"},
    {MessageType_XOpen_XAForget, "XOPEN XA FORGET"},
};

const ValueName kPartKindNames[] = {
    {sp1pk_nil, "NIL"},
    {PartKind_Command, "COMMAND"},
    {PartKind_ResultSet, "RESULTSET"},
    {PartKind_Error, "ERROR"},
    {PartKind_ColumnResultSet, "COLUMN RESULT"},
    {PartKind_StatementID, "STATEMENTID"},
    {PartKind_TransactionID, "TRANSACTION ID"},
    {PartKind_RowsAffected, "ROWSAFFECTED"},
    {PartKind_ResultSetID, "RESULTSETID"},
    {PartKind_TopologyInformation, "TOPOLOGY INFORMATION"},
    {PartKind_TableLocation, "TABLE LOCATION"},
    {PartKind_ReadLOBRequest, "READLOB REQUEST"},
    {PartKind_ReadLOBReply, "READLOB REPLY"},
    {PartKind_Itab_Parameter, "ITAB PARAMETER"},
    {PartKind_MERU_IStream, "MERU INPUT STREAM"},
    {PartKind_MERU_OStream, "MERU OUTPUT STREAM"},
    {PartKind_CommandInfo, "COMMANDINFO"},
    {PartKind_WriteLOBRequest, "WRITELOB REQUEST"},
    {PartKind_ClientContext, "CLIENT CONTEXT"},
    {PartKind_WriteLOBReply, "WRITELOB REPLY"},
    {PartKind_Parameters, "PARAMETERS"},
    {PartKind_Authentication, "AUTHENTICATION"},
    {PartKind_SessionContext, "SESSION CONTEXT"},
    {PartKind_ClientID, "CLIENTID"},
    {PartKind_Profile, "PROFILE"},
    {PartKind_StatementContext, "STATEMENT CONTEXT"},
    {PartKind_PartitionInformation, "PARTITION INFO"},
    {PartKind_OutputParameters, "OUTPUTPARAMETERS"},
    {PartKind_ConnectOptions, "CONNECTOPTIONS"},
    {PartKind_CommitOptions, "COMMITOPTIONS"},
    {PartKind_FetchOptions, "FETCHOPTIONS"},
    {PartKind_FetchSize, "FETCHSIZE"},
    {PartKind_ParameterMetaData, "PARAMETERMETADATA"},
    {PartKind_ResultSetMetadata, "RESULTSETMETADATA"},
    {PartKind_FindLOBRequest, "FINDLOB REQUEST"},
    {PartKind_FindLOBReply, "FINDLOB REPLY"},
    {PartKind_Itab_SHM, "ITAB SHARED MEMORY"},
    {PartKind_Itab_ChunkMetadata, "ITAB CHUNK METADATA"},
    {PartKind_Itab_Metadata, "ITAB METADATA"},
    {PartKind_Itab_ResultChunk, "ITAB RESULT CHUNK"},
    {PartKind_ClientInfo, "CLIENT INFO"},
    {PartKind_StreamData, "STREAM DATA"},
    {PartKind_Fda_Request_Metadata, "FDA REQUEST METADATA"},
    {PartKind_Fda_Reply_Metadata, "FDA REPLY METADATA"},
    {PartKind_Batch_Prepare, "BATCH PREPARE"},
    {PartKind_Batch_Execute, "BATCH EXECUTE"},
    {PartKind_TransactionFlags, "TRANSACTION FLAGS"},
    {PartKind_RowSlotImageResultSet, "ROWSLOTIMAGE RESULT"},
    {PartKind_LOBFlags, "LOB FLAGS"},
    {PartKind_ResultSetOption, "RESULTSETOPTIONS"},
    {PartKind_XOpen_XATransactionInfo, "XA TRANSACTION INFO"},
};

// Indexed directly by the code value, so entries must stay in value order with no gaps.
const char* const kFunctionCodeNames[] = {"NIL",
                                          "DDL",
                                          "INSERT",
                                          "UPDATE",
                                          "DELETE",
                                          "SELECT",
                                          "SELECT FOR UPDATE",
                                          "EXPLAIN",
                                          "PROCEDURE CALL",
                                          "PROCEDURE CALL WITH RESULTSET",
                                          "FETCH",
                                          "COMMIT",
                                          "ROLLBACK",
                                          "SAVEPOINT",
                                          "CONNECT",
                                          "WRITELOB",
                                          "READLOB",
                                          "PING",
                                          "DISCONNECT",
                                          "CLOSE CURSOR",
                                          "FINDLOB",
                                          "MERU STREAM",
                                          "XA START",
                                          "XA JOIN",
                                          "ITAB WRITE",
                                          "XOPEN XA CONTROL",
                                          "XOPEN XA PREPARE",
                                          "XOPEN XA RECOVER"};

// The null entry makes that index print as a number, as any value outside the table does.
const char* const kServiceTypeNames[] = {"OTHER", "NAME",  "PREPROC", "INDEX", "STATS",
                                         "OVN",   nullptr, "COMPILE", "DPS",   "DI"};

const char* const kPartitionMethodNames[] = {"NONE", "ROUNDROBIN", "HASH"};

// Bits of a set in the order they print.
const ValueName kAttributeBits[] = {{0x04, "FIRST_PACKET"},
                                    {0x02, "NEXT_PACKET"},
                                    {0x01, "LAST_PACKET"},
                                    {0x10, "RESULTSET_CLOSED"},
                                    {0x08, "ROW_NOT_FOUND"}};
// Set bits print in array order, not bit order, and bits not listed in the table print nothing.
const ValueName kCommandOptionBits[] = {{0x01, "SELFETCH_OFF"},
                                        {0x20, "SCROLLABLE_CURSOR"},
                                        {0x08, "HOLD_OVER_COMMIT"},
                                        {0x10, "EXECUTE_LOCALLY"},
                                        {0x04, "NO_RESULTSET_CLOSE"}};

template <size_t N>
const char* indexedName(const char* const (&names)[N], int value) {
  // Negative values are rejected before the size_t cast, which would otherwise turn them into huge
  // indexes.
  return value >= 0 && size_t(value) < N ? names[value] : nullptr;
}

template <size_t N>
const char* lookup(const ValueName (&names)[N], int value) {
  // Linear scan over the table; the first entry with an equal value wins.
  for (const ValueName& n : names)
    if (n.value == value) return n.name;
  return nullptr;
}

// The name, or "INVALID(" value ")".
duz::ostream& nameOrInvalid(duz::ostream& os, const char* name, int value) {
  if (name != nullptr) return os << name;
  return os << "INVALID(" << value << ")";
}

template <size_t N>
duz::ostream& printSet(duz::ostream& os, const ValueName (&bits)[N], uint8_t set) {
  // An empty set prints "()". For example, 0x05 against kAttributeBits prints
  // "(FIRST_PACKET|LAST_PACKET)", since FIRST_PACKET comes first in the table.
  if (set == 0) return os << "()";
  bool first = true;
  for (const ValueName& b : bits) {
    if ((set & b.value) == 0) continue;
    os << (first ? "(" : "|") << b.name;
    first = false;
  }
  return os << ")";
}

duz::ostream& endLine(duz::ostream& os) { return os.put('\n'); }

// Lines 2 and 3 of a segment: length, offset, parts, number.
void traceSegmentHead(duz::ostream& os, const unsigned char* s, int number, bool swapped) {
  os << "      LENGTH: " << load<uint32_t>(s + kSegmentLength, swapped)
     << " OFFSET: " << load<uint32_t>(s + kSegmentOffset, swapped);
  endLine(os);
  // The stored number is compared with the position passed in; "(!)" marks a segment whose header
  // disagrees with where it was found.
  int16_t stored = load<int16_t>(s + kSegmentNumber, swapped);
  os << "      NO OF PARTS: " << load<uint16_t>(s + kSegmentNumberOfParts, swapped) << " NUMBER: " << stored;
  if (stored != number) os << "(!)";
  endLine(os);
}

void traceParts(duz::ostream& os, const Segment& segment, bool swapped) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
  // The part count comes from the raw header with the swap flag, because the segment stores it in
  // the packet's byte order.
  uint16_t parts = load<uint16_t>(s + kSegmentNumberOfParts, swapped);
  Part part;
  for (int k = 1; k <= parts; ++k) {
    // Each part is found from the previous one, so the first invalid part ends the walk and no
    // later part can be reached.
    part = k == 1 ? segment.getFirstPart(swapped) : segment.GetNextPart(part, swapped);
    if (!part.isValid()) {
      endLine(os << "        PART ***INVALID ***");
      return;
    }
    trace_part(os, k, part, swapped);
  }
}

template <class P, class S>
duz::ostream& tracePacket(duz::ostream& os, const P& packet, const char* open, const char* close) {
  endLine(os << open);
  if (!packet.isValid()) {
    endLine(os << "  ***INVALID***");
    return endLine(os << close);
  }
  const bool swapped = packet.isByteSwapped();
  // The session ID is cast to unsigned long long so that the 64-bit value prints as a number on
  // every platform.
  os << "  SESSION ID: " << static_cast<unsigned long long>(packet.getSessionID())
     << " PACKET COUNT: " << packet.getPacketCount();
  endLine(os);
  endLine(os << "  VARPART LENGTH: " << packet.getVarpartLength() << " VARPART SIZE: " << packet.getVarpartSize());
  const int count = packet.getNumberOfSegments();
  endLine(os << "  NO OF SEGMENTS: " << count);
  S segment;
  for (int i = 1; i <= count; ++i) {
    // Segments are chained like parts: each comes from the previous, so an invalid one stops the
    // loop.
    segment = i == 1 ? packet.GetFirstSegment() : packet.GetNextSegment(segment);
    if (!segment.isValid()) return endLine(os << "    SEGMENT " << i << " OF " << count << " INVALID");
    trace_segment(os, segment, i, count, swapped);
  }
  return endLine(os << close);
}

// Columns of a dump line.
constexpr size_t kDumpLine = 80;
// Layout of an 80-column line: the offset in columns 0 to 6 and '|' at 7; hex pairs from column 8,
// three columns per byte, so byte 15 ends at 54; '|' at 55; characters from 56 to 71; '|' at 72;
// newline at 80.
constexpr size_t kDumpHex = 8;
constexpr size_t kDumpSeparator = 55;
constexpr size_t kDumpChars = 56;
constexpr size_t kDumpEnd = 72;
// Padding that shares the line's buffer; more is written before it.
constexpr size_t kDumpInlinePadding = 40;

// The "%7X" text of the offset in columns 0 to 6: right-aligned, and of a
// longer number the first seven digits (the column separator takes the
// eighth).
void putOffset(char* line, uint64_t offset) {
  // Digits are collected least significant first and placed from the right below.
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = kHexDigits[offset & 15];
    offset >>= 4;
  } while (offset != 0);
  for (size_t c = 0; c < 7; ++c) line[c] = ' ';
  // For example, 0x1A0 yields the digits 0, A, 1 and the text "    1A0". An offset with eight or
  // more digits keeps its seven most significant digits.
  if (n <= 7) {
    for (size_t i = 0; i < n; ++i) line[6 - i] = digits[i];
  } else {
    for (size_t c = 0; c < 7; ++c) line[c] = digits[n - 1 - c];
  }
}

void putPadding(duz::ostream& os, size_t padding) {
  // Padding is written in pieces no longer than this string, so any padding length works.
  static const char spaces[] = "                                                                ";
  while (padding > 0) {
    size_t n = padding < sizeof spaces - 1 ? padding : sizeof spaces - 1;
    os.write(spaces, duz::streamsize(n));
    padding -= n;
  }
}

}  // namespace

duz::ostream& operator<<(duz::ostream& os, const _tracebuffer& buffer) {
  // An empty or null buffer prints nothing, not even a newline.
  if (buffer.size == 0 || buffer.ptr == nullptr) return os;
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer.ptr);
  const size_t padding = buffer.padding > 0 ? size_t(buffer.padding) : 0;
  // Padding up to kDumpInlinePadding is laid into the text buffer so that each line is one write;
  // larger padding is written separately before every line.
  const size_t inlinePadding = padding <= kDumpInlinePadding ? padding : 0;
  // The constant columns are set once; each line rewrites offset, hex and
  // characters, and the last line blanks what its bytes do not reach.
  char text[kDumpInlinePadding + kDumpLine + 1];
  // Blanks the whole buffer once, which sets the inline padding and every column the loop never
  // writes.
  std::memset(text, ' ', sizeof text);
  char* line = text + inlinePadding;
  line[7] = '|';
  line[kDumpSeparator] = '|';
  line[kDumpEnd] = '|';
  line[kDumpLine] = '\n';
  // Each line is written with the inline padding in front and the newline at the end.
  const duz::streamsize lineLength = duz::streamsize(inlinePadding + kDumpLine + 1);
  for (size_t offset = 0; offset < buffer.size; offset += 16) {
    size_t n = buffer.size - offset < 16 ? buffer.size - offset : 16;
    putOffset(line, offset);
    const unsigned char* b = bytes + offset;
    for (size_t j = 0; j < n; ++j) {
      line[kDumpHex + 3 * j] = kHexDigits[b[j] >> 4];
      line[kDumpHex + 3 * j + 1] = kHexDigits[b[j] & 15];
      // Bytes from 32 to 127 print as themselves and all others as a dot.
      line[kDumpChars + j] = b[j] >= 32 && b[j] <= 127 ? char(b[j]) : '.';
    }
    // Only a final short line reaches this; it clears the hex and character cells left over from
    // the previous line.
    for (size_t j = n; j < 16; ++j) {
      line[kDumpHex + 3 * j] = line[kDumpHex + 3 * j + 1] = ' ';
      line[kDumpChars + j] = ' ';
    }
    // Reached only when the padding is too long to sit inline, in which case inlinePadding is 0.
    if (inlinePadding != padding) putPadding(os, padding);
    os.write(text, lineLength);
  }
  return os;
}

duz::ostream& trace_part(duz::ostream& os, int number, const Part& part, bool isbyteswapNeeded) {
  const unsigned char* h = part.GetRawHeader();
  // The kind is a single byte, so it needs no byte-order handling, unlike the lengths below.
  const uint8_t kind = h[kPartKind];
  const uint32_t length = load<uint32_t>(h + kPartBufferLength, isbyteswapNeeded);
  endLine(os << "      PART " << number << " " << PartKind::fromStorage(kind));
  endLine(os << "        LENGTH: " << length << " SIZE: " << load<uint32_t>(h + kPartBufferSize, isbyteswapNeeded));
  endLine(os << "        ARGUMENTS: " << Part::argumentCount(h, isbyteswapNeeded));
  endLine(os << "        ATTRIBUTES: " << PartAttributeSet{h[kPartAttributes]});
  endLine(os << "        DATA:");
  // Result chunks get a note instead of a dump.
  if (kind == PartKind_Itab_ResultChunk) return endLine(os << "        skip tracing of compressed itab result chunk");
  // Salts, challenges, proofs, cookies and tickets of the logon: the
  // length only.
  if (kind == PartKind_Authentication)
    return endLine(os << "      <Authentication part data suppressed, length = " << length << ">");
  // The global is read once so the test and the dump use the same cap. With cap 100 and length
  // 300, 100 bytes are dumped and then the note. With cap 0, or with length 80, the whole data is
  // dumped.
  const int limit = MaxPacketTraceSize;
  // Compared in 64 bits so that the positive int and the unsigned length are not mixed.
  if (limit <= 0 || uint64_t(limit) >= length) return os << _tracebuffer(h + kPartHeaderSize, length, 8);
  os << _tracebuffer(h + kPartHeaderSize, size_t(limit), 8);
  return endLine(os << "      <Remaining part data suppressed due to trace packet size limit of = " << limit << ">");
}

duz::ostream& trace_segment(duz::ostream& os, const RequestSegment& segment, int number, int count,
                            bool isbyteswapNeeded) {
  // Request segments show message type, auto-commit and command options; reply segments show the
  // function code instead.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
  endLine(os << "    SEGMENT " << number << " OF " << count
             << " MESSAGE TYPE: " << MessageType::fromStorage(s[kSegmentMessageType]));
  traceSegmentHead(os, s, number, isbyteswapNeeded);
  endLine(os << "      KIND: " << SegmentKind::fromStorage(s[kSegmentKind])
             << " AUTCOMMIT: " << (s[kSegmentCommitImmediately] != 0 ? "1" : "0"));
  endLine(os << "      OPTIONS: " << CommandOptionSet{s[kSegmentCommandOptions]});
  traceParts(os, segment, isbyteswapNeeded);
  return os;
}

duz::ostream& trace_segment(duz::ostream& os, const ReplySegment& segment, int number, int /*count*/,
                            bool isbyteswapNeeded) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
  const SegmentKind kind = SegmentKind::fromStorage(s[kSegmentKind]);
  // A reply segment that is neither a return nor an error gets one line with its kind, without its
  // header fields or parts.
  if (kind.raw() != sp1sk_return && kind.raw() != SegmentKind_Error)
    return endLine(os << "    SEGMENT " << number << "      KIND: " << kind);
  endLine(os << "    SEGMENT " << number);
  traceSegmentHead(os, s, number, isbyteswapNeeded);
  endLine(os << "      KIND: " << kind);
  // The function code prints as a plain number here, not through the FunctionCodeEnum names.
  endLine(os << "      FUNCTION CODE: " << load<int16_t>(s + kSegmentFunctionCode, isbyteswapNeeded));
  traceParts(os, segment, isbyteswapNeeded);
  return os;
}

// The template fixes the segment type, so request packets reach the request overload of
// trace_segment.
duz::ostream& operator<<(duz::ostream& os, const RequestPacket& packet) {
  return tracePacket<RequestPacket, RequestSegment>(os, packet, "<REQUEST>", "</REQUEST>");
}

// ReplySegment makes tracePacket call the reply overload, which filters by segment kind.
duz::ostream& operator<<(duz::ostream& os, const ReplyPacket& packet) {
  return tracePacket<ReplyPacket, ReplySegment>(os, packet, "<REPLY>", "</REPLY>");
}

duz::ostream& operator<<(duz::ostream& os, SegmentKind kind) {
  // Unlike the other enums, an unnamed segment kind prints "INVALID" without its value.
  const char* name = indexedName(kSegmentKindNames, kind.raw());
  return os << (name != nullptr ? name : "INVALID");
}

duz::ostream& operator<<(duz::ostream& os, MessageTypeEnum type) {
  return nameOrInvalid(os, lookup(kMessageTypeNames, type), type);
}

// Converts to the enum so that it shares the message-type table and its INVALID fallback.
duz::ostream& operator<<(duz::ostream& os, MessageType type) { return os << MessageTypeEnum(type.raw()); }

duz::ostream& operator<<(duz::ostream& os, PartKind kind) {
  return nameOrInvalid(os, lookup(kPartKindNames, kind.raw()), kind.raw());
}

duz::ostream& operator<<(duz::ostream& os, FunctionCodeEnum code) {
  return nameOrInvalid(os, indexedName(kFunctionCodeNames, code), code);
}

duz::ostream& operator<<(duz::ostream& os, ServiceType type) {
  // A service type without a name prints as a bare number, not as INVALID.
  const char* name = indexedName(kServiceTypeNames, type);
  if (name != nullptr) return os << name;
  return os << int(type);
}

duz::ostream& operator<<(duz::ostream& os, PartitionMethodEnum method) {
  const char* name = indexedName(kPartitionMethodNames, method);
  if (name != nullptr) return os << name;
  // A partitioning method without a name prints as "UNKNOWN(n)".
  return os << "UNKNOWN(" << int(method) << ")";
}

duz::ostream& operator<<(duz::ostream& os, PartAttributeSet attributes) {
  // Prints the part attribute bits through the shared set printer, in kAttributeBits order.
  return printSet(os, kAttributeBits, attributes.bits);
}

duz::ostream& operator<<(duz::ostream& os, CommandOptionSet options) {
  return printSet(os, kCommandOptionBits, options.bits);
}

}  // namespace Protocol
}  // namespace Communication
