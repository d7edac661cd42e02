// The reply reader over any received bytes, as the logon and the statement
// code read a reply: the packet's validation, then the first segment's
// server errors, transaction action and statement context. Oracle: no read
// outside the bytes (ASan), and a segment that is not an error segment
// adds no error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ReplySegment.hpp"
#include "duz/exception"

using namespace Communication::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The received bytes alone, in a buffer of exactly their size.
  std::vector<unsigned char> bytes(data, data + size);
  if (bytes.empty()) return 0;
  VELDRA::ClientRuntime& runtime = *VELDRA::GetClientRuntime(nullptr, 0);
  duz::allocator& a = runtime.global_allocator();
  ReplyPacket packet(bytes.data(), bytes.size(), Endianness_LittleEndian);
  if (!packet.validate(bytes.size())) return 0;
  VELDRA::ReplySegment segment(packet.GetFirstSegment());
  VELDRA::Connection conn(runtime, a);
  VELDRA::ConnectionItem item(&conn, runtime, a);
  const bool error = segment.getSQLError(item.error(), item);
  if (!error && item.error().getErrorCode() != 0) abort();
  bool ddl = false;
  (void)segment.getTransactionAction(true, false, ddl, VELDRA::Connection::EXECUTE_NONE, MessageType_Execute,
                                     item.error());
  VELDRA::StatementContextInfo info(a);
  segment.getStatementContext(info);
  const Part authentication = segment.FindPart(PartKind_Authentication);
  if (authentication.isValid()) (void)authentication.getLength();
  return 0;
}
