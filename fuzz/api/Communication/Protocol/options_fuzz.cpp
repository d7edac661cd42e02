// Searches arbitrary option items with every reader of the option parts
// (connect options, fetch, result set and command options, transaction
// flags, topology lines) and converts them between the byte orders. The
// items end the heap block: every string or binary value returned lies
// inside the data, and no search reads past it or fails to end.
// Input: two bytes for the argument count, then the items.
#include <cstddef>
#include <cstdint>

#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/protocol_fuzz.h"

using namespace Communication::Protocol;
using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t count = protocolfuzz::countFrom(data);
  protocolfuzz::PartBlock b(PartKind_ConnectOptions, count, data + 2, size - 2);

  ConnectOptionsPart connect(b.part);
  std::int16_t length = 0;
  const char* text = connect.getClientLocale(length);
  if (text != nullptr) require(length > 0 && b.inside(text, std::uint64_t(length)), "locale inside the data");
  text = connect.getOSUser(length);
  if (text != nullptr) require(length > 0 && b.inside(text, std::uint64_t(length)), "user inside the data");
  for (int option = 0; option < 256; ++option) connect.getBooleanOption(ConnectOptionsEnum(option));
  std::int32_t id = 0;
  connect.getConnectionID(id);
  connect.getAssociatedConnectionID(id);
  connect.getDataFormat();
  connect.getEndiannes();
  DataTypeCodeSet set;
  connect.getColumnWiseResultSetSupport(set);
  connect.getRowSlotImageParameterSupport(set);

  std::int64_t position = 0;
  FetchOptionsPart(b.part).getFetchPosition(position);
  std::uint32_t maxAge = 0;
  ResultSetOptionPart(b.part).getMaxAge(maxAge);
  const char* source = nullptr;
  std::int32_t line = 0;
  if (CommandInfoPart(b.part).getCommandInfo(source, length, line) == PI_OK && source != nullptr)
    require(b.inside(source, std::uint64_t(length)), "source inside the data");
  TransactionFlagPart flags(b.part);
  bool ddl = false;
  flags.isCommitted();
  flags.getDDLAutoCommit(ddl);

  OptionsPart<ConnectOptionsEnum> walk(b.part);
  walk.rewind();
  unsigned items = 0;
  do {
    const unsigned char* value = walk.getOptionBinaryValue(length);
    if (value != nullptr) require(b.inside(value, std::uint64_t(length)), "value inside the data");
    require(walk.getCurrentOffset() <= b.part.getLength(), "current item inside the data");
  } while (walk.nextOption() == PI_OK && ++items < 100000);

  TopologyInformationPart topology(b.part);
  unsigned lines = 0;
  if (topology.rewind() == PI_OK) {
    do {
      topology.findOption(TopologyInformation_HostName);
      const char* host = topology.getOptionStringValue(length);
      if (host != nullptr) require(b.inside(host, std::uint64_t(length)), "host inside the data");
    } while (topology.nextLine() == PI_OK && ++lines < 100000);
  }

  OptionsPartSwapper::swapFromNative(b.part.getRawPart());
  OptionsPartSwapper::swapToNative(b.part.getRawPart());
  OptionsPartSwapper::swapLinesFromNative(b.part.getRawPart());
  OptionsPartSwapper::swapLinesToNative(b.part.getRawPart());
  return 0;
}
