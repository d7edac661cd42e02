// Option items: writers, the search and its stops, the typed option parts,
// the data format match and the byte-order conversion of items.
#include "api/Communication/Protocol/OptionsPart.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/Communication/Protocol/packet_builder.h"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::PartBuffer;

const int kNoGuard = -1;

// A received part holding the given item bytes, counted as count items. The
// part ends with its heap block (the address sanitizer sees a read past it)
// or, given a guard, with that one byte behind it: a reader that reads past
// the part sees the guard, on any build.
struct Items : PartBuffer {
  Items(const std::vector<uint8_t>& items, int32_t count, PartKindEnum kind = PartKind_ConnectOptions,
        int guard = kNoGuard)
      : PartBuffer(uint32_t(items.size()) + (guard != kNoGuard ? 1 : 0), kind) {
    part.AddData(items.data(), uint32_t(items.size()));
    part.SetArgumentCount(count);
    if (guard != kNoGuard) bytes[size_t(part.getReadData() - bytes.data()) + items.size()] = uint8_t(guard);
  }
};

std::vector<uint8_t> intItem(uint8_t id, int32_t v) {
  std::vector<uint8_t> b = {id, TypeCode_INT, 0, 0, 0, 0};
  memcpy(&b[2], &v, 4);
  return b;
}
std::vector<uint8_t> boolItem(uint8_t id, uint8_t v) { return {id, TypeCode_BOOLEAN, v}; }
std::vector<uint8_t> stringItem(uint8_t id, uint8_t type, int16_t length, const std::string& bytes) {
  std::vector<uint8_t> b(4 + bytes.size());
  b[0] = id;
  b[1] = type;
  memcpy(&b[2], &length, 2);
  for (size_t i = 0; i < bytes.size(); ++i) b[4 + i] = uint8_t(bytes[i]);
  return b;
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> items) {
  std::vector<uint8_t> all;
  for (const auto& i : items) all.insert(all.end(), i.begin(), i.end());
  return all;
}

TEST(OptionsPart, WritersLayItemsOutWithoutPadding) {
  PartBuffer b(64, PartKind_DBConnectInfo);
  DBConnectInfoPart info(b.part);
  EXPECT_EQ(info.addDatabaseName("DB1", 3), PI_OK);
  EXPECT_EQ(info.addHost("h", 1), PI_OK);
  EXPECT_EQ(info.addPort(30013), PI_OK);
  EXPECT_EQ(info.addOnCorrectDatabase(true), PI_OK);
  EXPECT_EQ(info.addDatabaseName("x", -1), PI_NOT_OK);
  EXPECT_EQ(info.getArgumentCount(), 4);
  const uint8_t want[] = {1, 29, 3, 0, 'D', 'B', '1', 2, 29, 1, 0, 'h', 3, 3, 0x3D, 0x75, 0, 0, 4, 28, 1};
  ASSERT_EQ(info.getLength(), sizeof want);
  EXPECT_EQ(memcmp(info.getReadData(), want, sizeof want), 0);
  // An item that does not fit is not written.
  PartBuffer small(9);
  OptionsPart<ConnectOptionsEnum> options(small.part);
  EXPECT_EQ(options.addBigIntOption(ConnectOption_ConnectionID, 1), PI_BUFFER_FULL);
  EXPECT_EQ(options.addStringOption(ConnectOption_ClientLocale, "123456", 6), PI_BUFFER_FULL);
  EXPECT_EQ(options.addStringOption(ConnectOption_ClientLocale, "12345", 5), PI_OK);
  EXPECT_EQ(options.addStringOption(ConnectOption_ClientLocale, "", 40000), PI_NOT_OK);
  EXPECT_EQ(options.getLength(), 9u);

  // The length goes on the wire as 2 signed bytes: 32767 is the most, and
  // 32768 would arrive as -32768. The part has room for either.
  const std::string value(32768, 'v');
  const struct {
    int32_t length;
    PI_Retcode rc;
  } lengths[] = {{0, PI_OK}, {32767, PI_OK}, {32768, PI_NOT_OK}, {-1, PI_NOT_OK}};
  for (const auto& l : lengths) {
    for (DataTypeCodeEnum type : {TypeCode_STRING, TypeCode_BSTRING}) {
      SCOPED_TRACE(testing::Message() << l.length << " bytes of type " << int(type));
      PartBuffer room(4 + 32768);
      OptionsPart<ConnectOptionsEnum> writer(room.part);
      EXPECT_EQ(type == TypeCode_STRING
                    ? writer.addStringOption(ConnectOption_ClientLocale, value.data(), l.length)
                    : writer.addBinaryOption(ConnectOption_RowSlotImageParameter, value.data(), l.length),
                l.rc);
      if (l.rc != PI_OK) {
        EXPECT_EQ(writer.getLength(), 0u);
        continue;
      }
      EXPECT_EQ(writer.getLength(), uint32_t(4 + l.length));
      EXPECT_EQ(writer.getReadData()[1], type);
      EXPECT_EQ(writer.getInt2(2), l.length);
    }
  }
}

TEST(OptionsPart, ConnectOptionsReadAsTheirDefaultsWhenAbsentOrShort) {
  Items none(intItem(ConnectOption_ConnectionID, 99), 1);
  ConnectOptionsPart absent(none.part);
  EXPECT_EQ(absent.getEndiannes(), Endianness_LittleEndian);
  EXPECT_EQ(absent.getClientDistributionMode(), 0);
  EXPECT_FALSE(absent.getFdaEnabled());
  int16_t length = 7;
  EXPECT_EQ(absent.getClientLocale(length), nullptr);
  EXPECT_EQ(length, 0);
  int32_t id = 0;
  EXPECT_EQ(absent.getConnectionID(id), PI_OK);
  EXPECT_EQ(id, 99);

  // Present, but the part ends inside the value.
  std::vector<uint8_t> cut = intItem(ConnectOption_Endianness, 0);
  cut.resize(4);
  Items shortItem(cut, 1);
  ConnectOptionsPart truncated(shortItem.part);
  EXPECT_EQ(truncated.getEndiannes(), 0);
  std::vector<uint8_t> cutID = intItem(ConnectOption_ConnectionID, 5);
  cutID.resize(5);
  Items shortID(cutID, 1);
  id = 1;
  EXPECT_EQ(ConnectOptionsPart(shortID.part).getConnectionID(id), PI_OK);
  EXPECT_EQ(id, 0);
  std::vector<uint8_t> cutBool = boolItem(ConnectOption_FdaEnabled, 1);
  cutBool.resize(2);
  Items shortBool(cutBool, 1);
  EXPECT_FALSE(ConnectOptionsPart(shortBool.part).getFdaEnabled());

  // A string is a value only with a positive length whose bytes are all
  // there: an empty one is null, not a pointer.
  const struct {
    const char* name;
    std::vector<uint8_t> item;
  } noString[] = {
      {"empty", stringItem(ConnectOption_ClientLocale, TypeCode_STRING, 0, "")},
      {"one byte past the data", stringItem(ConnectOption_ClientLocale, TypeCode_STRING, 3, "ab")},
      {"one length byte", {ConnectOption_ClientLocale, TypeCode_STRING, 3}},
  };
  for (const auto& c : noString) {
    SCOPED_TRACE(c.name);
    Items b(c.item, 1);
    length = 7;
    EXPECT_EQ(ConnectOptionsPart(b.part).getClientLocale(length), nullptr);
    EXPECT_EQ(length, 0);
  }
}

// A value is read only when it lies whole inside the data: one byte short
// it reads as 0 (false), ending the data it reads as written.
TEST(OptionsPart, ValuesAreReadOnlyWhole) {
  const struct {
    const char* name;
    std::vector<uint8_t> item;
    double value;
  } cases[] = {
      {"INT", {1, TypeCode_INT, 7, 0, 0, 0}, 7},
      {"INT one byte short", {1, TypeCode_INT, 7, 0, 0}, 0},
      {"BIGINT", {1, TypeCode_BIGINT, 7, 0, 0, 0, 0, 0, 0, 0}, 7},
      {"BIGINT one byte short", {1, TypeCode_BIGINT, 7, 0, 0, 0, 0, 0, 0}, 0},
      {"DOUBLE", {1, TypeCode_DOUBLE, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1.0},
      {"DOUBLE one byte short", {1, TypeCode_DOUBLE, 0, 0, 0, 0, 0, 0, 0xF0}, 0},
      {"BOOLEAN", {1, TypeCode_BOOLEAN, 1}, 1},
      {"BOOLEAN without its value", {1, TypeCode_BOOLEAN}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items b(c.item, 1);
    OptionsPart<ConnectOptionsEnum> options(b.part);
    ASSERT_EQ(options.findOption(ConnectOption_ConnectionID), PI_OK);
    double value = -1;
    switch (c.item[1]) {
      case TypeCode_INT: value = options.getOptionIntValue(); break;
      case TypeCode_BIGINT: value = double(options.getOptionLongValue()); break;
      case TypeCode_DOUBLE: value = options.getOptionDoubleValue(); break;
      default: value = options.getOptionBoolValue() ? 1 : 0;
    }
    EXPECT_EQ(value, c.value);
  }
}

TEST(OptionsPart, DataFormatPrefersANonZeroVersion2) {
  const struct {
    std::vector<uint8_t> items;
    int32_t count;
    int32_t format;
  } cases[] = {
      {join({intItem(23, 0), intItem(12, 3)}), 2, 3},
      {join({intItem(12, 3), intItem(23, 5)}), 2, 5},
      {join({intItem(23, 5)}), 1, 5},
      {join({intItem(1, 8)}), 1, 0},
      {join({intItem(23, 0)}), 1, 0},
      {join({intItem(12, 4), intItem(23, 6)}), 1, 4},  // the second item is not counted
      {join({intItem(23, 5)}), 2, 5},                  // more counted than the data holds
  };
  for (const auto& c : cases) {
    Items b(c.items, c.count);
    EXPECT_EQ(ConnectOptionsPart(b.part).getDataFormat(), c.format);
  }
}

TEST(OptionsPart, DataFormatVersionMatch) {
  const struct {
    int engine, client, match;
  } cases[] = {{5, 3, 1}, {2, 6, 6}, {7, 9, 7}, {9, 7, 7}, {9, 4, 4}, {1, 5, 5}, {9, 0, 1}, {9, -1, 1}, {8, 8, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(ConnectOptionsPart::matchDataFormatVersion(c.engine, c.client), c.match) << c.engine << "," << c.client;
}

TEST(OptionsPart, SearchStopsAtMalformedItems) {
  const struct {
    const char* name;
    std::vector<uint8_t> items;
    int32_t count;
    PI_Retcode rc;
    int guard = kNoGuard;  // the byte behind the part
  } cases[] = {
      {"found behind a string", join({stringItem(3, TypeCode_STRING, 2, "ab"), intItem(1, 7)}), 2, PI_OK},
      {"behind a string of length -1", join({stringItem(20, TypeCode_BSTRING, -1, ""), intItem(1, 7)}), 2,
       PI_NO_DATA_FOUND},
      // Stepped over by its length, the search would land 3 bytes further
      // on the length's second byte and take the INT's id for a type.
      {"behind a string of length -1, more counted", join({stringItem(20, TypeCode_BSTRING, -1, ""), intItem(1, 7)}), 3,
       PI_NO_DATA_FOUND},
      {"behind an empty string", join({stringItem(3, TypeCode_STRING, 0, ""), intItem(1, 7)}), 2, PI_OK},
      {"behind a string of unknown length", join({{20, TypeCode_BSTRING, 0x10}}), 2, PI_NO_DATA_FOUND},
      {"behind type 0", join({{9, TypeCode_NULL, 0, 0}, intItem(1, 7)}), 2, PI_NO_DATA_FOUND},
      {"behind an unknown type", join({{9, 12, 0, 0}, intItem(1, 7)}), 2, PI_NOT_OK},
      {"beyond the count", join({intItem(2, 1), intItem(1, 7)}), 1, PI_NO_DATA_FOUND},
      {"beyond the data", join({stringItem(3, TypeCode_STRING, 100, "ab")}), 2, PI_NO_DATA_FOUND},
      {"in an empty part", {}, 0, PI_NO_DATA_FOUND},
      // An item cut short at the end of the part: nothing past it is read.
      {"an id ending the data", join({intItem(2, 1), {9}}), 3, PI_NO_DATA_FOUND},
      {"a string's type ending the data", join({intItem(2, 1), {9, TypeCode_STRING}}), 3, PI_NO_DATA_FOUND},
      {"a string's length cut to one byte", join({intItem(2, 1), {9, TypeCode_STRING, 0}}), 3, PI_NO_DATA_FOUND},
      // Read as the last item's type, the guard (a type of unknown size)
      // would stop the search with PI_NOT_OK.
      {"an id ending the data, an unknown type behind it", join({intItem(2, 1), {9}}), 3, PI_NO_DATA_FOUND, 12},
      {"a lone id, more counted, an unknown type behind it", {9}, 2, PI_NO_DATA_FOUND, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items b(c.items, c.count, PartKind_ConnectOptions, c.guard);
    ConnectOptionsPart options(b.part);
    int32_t id = -1;
    EXPECT_EQ(options.getConnectionID(id), c.rc);
    EXPECT_EQ(id, c.rc == PI_OK ? 7 : -1);
  }
  // The unknown type ends the fetch position search with PI_NOT_OK.
  Items fetch(join({{9, 12, 0, 0}, {1, TypeCode_BIGINT, 1, 0, 0, 0, 0, 0, 0, 0}}), 2, PartKind_FetchOptions);
  int64_t position = 0;
  EXPECT_EQ(FetchOptionsPart(fetch.part).getFetchPosition(position), PI_NOT_OK);
}

TEST(OptionsPart, TypeSetsCopyAtMostThirtyTwoBytes) {
  const struct {
    int16_t length;
    size_t copied;
  } cases[] = {{40, 32}, {32, 32}, {10, 10}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string value(size_t(c.length), '\xFF');
    Items b(stringItem(ConnectOption_ColumnarResultSet, TypeCode_BSTRING, c.length, value), 1);
    DataTypeCodeSet set;
    set.insert(TypeCode_MAX);  // cleared by a found option
    ASSERT_TRUE(ConnectOptionsPart(b.part).getColumnWiseResultSetSupport(set));
    for (int code = 0; code < 256; ++code)
      EXPECT_EQ(set.contains(DataTypeCodeEnum(code)), size_t(code / 8) < c.copied) << code;
  }
  // A length that runs past the data: found, nothing copied.
  Items past(stringItem(ConnectOption_RowSlotImageResultSet, TypeCode_BSTRING, 32, "ab"), 1);
  DataTypeCodeSet set;
  set.insert(TypeCode_INT);
  EXPECT_TRUE(ConnectOptionsPart(past.part).getRowSlotImageResultSupport(set));
  EXPECT_FALSE(set.contains(TypeCode_INT));
  // Absent: false and the set as it was.
  set.insert(TypeCode_INT);
  EXPECT_FALSE(ConnectOptionsPart(past.part).getRowSlotImageParameterSupport(set));
  EXPECT_TRUE(set.contains(TypeCode_INT));
}

TEST(OptionsPart, TypeSetBitsFollowTheCodes) {
  DataTypeCodeSet set;
  set.insert(TypeCode_TINYINT).insert(TypeCode_BOOLEAN).insert(TypeCode_MAX);
  PartBuffer b(64);
  ConnectOptionsPart options(b.part);
  ASSERT_EQ(options.addColumnWiseResultSupport(set), PI_OK);
  EXPECT_EQ(options.getArgumentCount(), 1);
  const unsigned char* item = options.getReadData();
  EXPECT_EQ(item[0], ConnectOption_ColumnarResultSet);
  EXPECT_EQ(item[1], TypeCode_BSTRING);
  EXPECT_EQ(item[2], 32);
  EXPECT_EQ(item[4 + 0], 0x02);   // code 1: bit 1 of byte 0
  EXPECT_EQ(item[4 + 3], 0x10);   // code 28: bit 4 of byte 3
  EXPECT_EQ(item[4 + 31], 0x80);  // code 255: bit 7 of byte 31
}

TEST(OptionsPart, ResultSetOptionsArePutBackWhenTheSecondDoesNotFit) {
  PartBuffer b(15, PartKind_ResultSetOption);  // room for one BIGINT item
  ResultSetOptionPart options(b.part);
  ASSERT_EQ(options.AddData("z", 1), PI_OK);
  EXPECT_EQ(options.setResultSetOption(60, 1700000000000LL), PI_BUFFER_FULL);
  EXPECT_EQ(options.getLength(), 1u);
  EXPECT_EQ(options.getArgumentCount(), 0);

  PartBuffer room(20, PartKind_ResultSetOption);
  ResultSetOptionPart written(room.part);
  ASSERT_EQ(written.setResultSetOption(0xFFFFFFFFu, -7), PI_OK);
  EXPECT_EQ(written.getArgumentCount(), 2);
  uint32_t maxAge = 0;
  int64_t timestamp = 0;
  EXPECT_EQ(written.getMaxAge(maxAge), PI_OK);
  EXPECT_EQ(maxAge, 0xFFFFFFFFu);
  EXPECT_EQ(written.getLastRefreshTimestamp(timestamp), PI_OK);
  EXPECT_EQ(timestamp, -7);
  EXPECT_EQ(written.getInt8(2), 0xFFFFFFFFLL);  // widened, not sign-extended
  EXPECT_EQ(ResultSetOptionPart(b.part).getMaxAge(maxAge), PI_NO_DATA_FOUND);
  EXPECT_EQ(maxAge, 0u);
}

TEST(OptionsPart, CommandInfoIsFoundInAnyOrder) {
  PartBuffer b(64, PartKind_CommandInfo);
  CommandInfoPart info(b.part);
  ASSERT_EQ(info.addCommandInfo("module.cpp", 10, 42), PI_OK);
  EXPECT_EQ(info.getArgumentCount(), 2);
  const char* source = nullptr;
  int16_t length = 0;
  int32_t line = 0;
  EXPECT_EQ(info.getCommandInfo(source, length, line), PI_OK);
  EXPECT_EQ(std::string(source, size_t(length)), "module.cpp");
  EXPECT_EQ(line, 42);

  Items reversed(join({stringItem(2, TypeCode_STRING, 3, "abc"), intItem(1, 5)}), 2, PartKind_CommandInfo);
  EXPECT_EQ(CommandInfoPart(reversed.part).getCommandInfo(source, length, line), PI_OK);
  EXPECT_EQ(line, 5);
  Items lineOnly(intItem(1, 9), 1, PartKind_CommandInfo);
  EXPECT_EQ(CommandInfoPart(lineOnly.part).getCommandInfo(source, length, line), PI_NO_DATA_FOUND);
  EXPECT_EQ(line, 9);
  EXPECT_EQ(source, nullptr);
}

TEST(OptionsPart, ContextPartsCountEachItem) {
  PartBuffer b(128, PartKind_SessionContext);
  SessionContextPart session(b.part);
  ASSERT_EQ(session.addPrimarySessionInfo(101, "primary", 7, 30015, 102, "anchor", 6, 30041), PI_OK);
  EXPECT_EQ(session.getArgumentCount(), 6);
  ASSERT_EQ(session.findOption(SessionContext_AnchorHostName), PI_OK);
  int16_t length = 0;
  const char* anchor = session.getOptionStringValue(length);
  EXPECT_EQ(std::string(anchor, size_t(length)), "anchor");
  ASSERT_EQ(session.findOption(SessionContext_AnchorHostPortNumber), PI_OK);
  EXPECT_EQ(session.getOptionIntValue(), 30041);

  PartBuffer full(10, PartKind_ClientContext);
  ClientContextPart context(full.part);
  EXPECT_EQ(context.addClientContext("1.0", "VELDRA", "app"), PI_BUFFER_FULL);
  EXPECT_EQ(context.getArgumentCount(), 1);
  EXPECT_EQ(context.getLength(), 7u);
}

TEST(OptionsPart, ItemsAreWalkedOneByOne) {
  Items b(join({intItem(1, 1),
                boolItem(2, 1),
                stringItem(3, TypeCode_NSTRING, 1, "x"),
                {4, TypeCode_DOUBLE, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}),
          4);
  OptionsPart<ConnectOptionsEnum> options(b.part);
  options.rewind();
  std::vector<int> ids, types;
  do {
    ids.push_back(options.getOptionName());
    types.push_back(options.getOptionType());
  } while (options.nextOption() == PI_OK);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(types, (std::vector<int>{TypeCode_INT, TypeCode_BOOLEAN, TypeCode_NSTRING, TypeCode_DOUBLE}));
  EXPECT_EQ(options.getOptionDoubleValue(), 1.0);

  // The walk ends at the count and at the data's end; an item cut to its
  // id has no type.
  const struct {
    const char* name;
    std::vector<uint8_t> items;
    int32_t count;
    std::vector<int> ids, types;
  } ends[] = {
      {"fewer counted than held", join({intItem(1, 1), intItem(2, 2)}), 1, {1}, {TypeCode_INT}},
      {"more counted than held", join({intItem(1, 1)}), 2, {1}, {TypeCode_INT}},
      {"an id ending the data", join({intItem(1, 1), {7}}), 2, {1, 7}, {TypeCode_INT, TypeCode_NULL}},
      {"an empty part", {}, 0, {0}, {TypeCode_NULL}},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    Items part(e.items, e.count);
    OptionsPart<ConnectOptionsEnum> walker(part.part);
    walker.rewind();
    ids.clear();
    types.clear();
    do {
      ids.push_back(walker.getOptionName());
      types.push_back(walker.getOptionType());
    } while (walker.nextOption() == PI_OK);
    EXPECT_EQ(ids, e.ids);
    EXPECT_EQ(types, e.types);
  }
}

TEST(OptionsPart, TheProfileTimesAreStoredInPlace) {
  PartBuffer b(64, PartKind_Profile);
  ProfilePart profile(b.part);
  ASSERT_EQ(profile.addBigIntOption(ProfileElement_SendTime, -1), PI_OK);
  ASSERT_EQ(profile.addBigIntOption(ProfileElement_ReceiveTime, -1), PI_OK);
  profile.SetArgumentCount(2);
  ASSERT_EQ(b.segment.ClosePart(profile), PI_OK);
  ASSERT_EQ(b.packet.storeProfile(11, 22), PI_OK);
  EXPECT_EQ(profile.getInt8(2), 11);
  EXPECT_EQ(profile.getInt8(12), 22);
  EXPECT_EQ(profile.setBigIntOption(ProfileElement_Last, 3), PI_NO_DATA_FOUND);
  // A BIGINT cut one byte short is not written.
  const std::vector<uint8_t> cut = {ProfileElement_SendTime, TypeCode_BIGINT, 1, 2, 3, 4, 5, 6, 7};
  Items shortTime(cut, 1, PartKind_Profile);
  EXPECT_EQ(ProfilePart(shortTime.part).setBigIntOption(ProfileElement_SendTime, 0), PI_NOT_OK);
  EXPECT_EQ(protocol_test::dataOf(shortTime.part), cut);
}

TEST(OptionsPart, MultiLinePartsCountLines) {
  PartBuffer b(128, PartKind_TopologyInformation);
  TopologyInformationPart topology(b.part);
  ASSERT_EQ(topology.newLine(1), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_VolumeID, 1), PI_OK);
  EXPECT_EQ(topology.getArgumentCount(), 1);
  ASSERT_EQ(topology.newLine(2), PI_OK);
  ASSERT_EQ(topology.addBoolOption(TopologyInformation_IsStandby, true), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_ServiceType, ServiceType_IndexServer), PI_OK);
  EXPECT_EQ(topology.getArgumentCount(), 2);

  TopologyInformationPart reader(b.part);
  ASSERT_EQ(reader.rewind(), PI_OK);
  EXPECT_EQ(reader.findOption(TopologyInformation_IsStandby), PI_NO_DATA_FOUND);
  ASSERT_EQ(reader.nextLine(), PI_OK);
  EXPECT_EQ(reader.getCurrentLine(), 2);
  ASSERT_EQ(reader.findOption(TopologyInformation_ServiceType), PI_OK);
  EXPECT_EQ(reader.getOptionIntValue(), ServiceType_IndexServer);
  EXPECT_EQ(reader.nextOption(), PI_NO_DATA_FOUND);
  EXPECT_EQ(reader.nextLine(), PI_NO_DATA_FOUND);
  // A line that counts more items than the data holds.
  PartBuffer cut(16, PartKind_TopologyInformation);
  TopologyInformationPart broken(cut.part);
  ASSERT_EQ(broken.newLine(5), PI_OK);
  ASSERT_EQ(broken.addIntOption(TopologyInformation_VolumeID, 1), PI_OK);
  ASSERT_EQ(broken.newLine(1), PI_OK);
  TopologyInformationPart brokenReader(cut.part);
  ASSERT_EQ(brokenReader.rewind(), PI_OK);
  EXPECT_NE(brokenReader.nextLine(), PI_OK);
}

// Lines end at the part's line count and at the data's end; a line's items
// end at its own count. The walk's log is "items in the line: ids; ...",
// then "end" (PI_NO_DATA_FOUND) or "bad".
TEST(OptionsPart, LinesEndAtTheirCountsAndTheData) {
  const std::vector<uint8_t> volume = intItem(TopologyInformation_VolumeID, 1);
  const std::vector<uint8_t> standby = boolItem(TopologyInformation_IsStandby, 1);
  const std::vector<uint8_t> service = intItem(TopologyInformation_ServiceType, 3);
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    int32_t lines;
    const char* walk;
  } cases[] = {
      {"as counted", join({{1, 0}, volume, {2, 0}, standby, service}), 2, "1: 5; 2: 10 8; end"},
      {"a line beyond the count", join({{1, 0}, volume, {2, 0}, standby, service}), 1, "1: 5; end"},
      {"a line count cut to one byte", join({{1, 0}, volume, {2}}), 2, "1: 5; end"},
      {"an empty line ending the data", join({{1, 0}, volume, {0, 0}}), 2, "1: 5; 0:; end"},
      {"an item fewer than the line counts", join({{2, 0}, volume}), 1, "2: 5; end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items b(c.data, c.lines, PartKind_TopologyInformation);
    TopologyInformationPart reader(b.part);
    std::string walk;
    PI_Retcode rc = reader.rewind();
    for (int line = 0; rc == PI_OK && line < 8; ++line) {
      walk += std::to_string(reader.getOptionsInLine()) + ":";
      if (reader.getOptionsInLine() > 0) {
        do walk += " " + std::to_string(reader.getOptionId());
        while (reader.nextOption() == PI_OK);
      }
      // An option that no line holds is searched from the line's start to
      // its end.
      EXPECT_EQ(reader.findOption(TopologyInformation_AllHostNames_Deprecated), PI_NO_DATA_FOUND);
      walk += "; ";
      rc = reader.nextLine();
    }
    EXPECT_EQ(walk + (rc == PI_NO_DATA_FOUND ? "end" : "bad"), c.walk);
  }
  // The search of a line stops at the line's count: the next line's count
  // (2, the id of HostPortNumber) is not an item of this one.
  Items two(join({{1, 0}, volume, {2, 0}, standby, service}), 2, PartKind_TopologyInformation);
  TopologyInformationPart first(two.part);
  ASSERT_EQ(first.rewind(), PI_OK);
  EXPECT_EQ(first.findOption(TopologyInformation_HostPortNumber), PI_NO_DATA_FOUND);
}

// Items stop converting where a reader would stop walking: the bytes
// behind a string of negative length, a value cut short and an item head
// cut short stay as they are, in both directions.
TEST(OptionsPart, ConversionStopsWhereTheItemsDo) {
  const struct {
    const char* name;
    std::vector<uint8_t> native;
    int32_t count;
    std::vector<uint8_t> swapped;
    bool lines;
  } cases[] = {
      {"behind a string of negative length",
       {3, TypeCode_STRING, 0xFF, 0xFF, 3, TypeCode_INT, 1, 2, 3, 4},
       2,
       {3, TypeCode_STRING, 0xFF, 0xFF, 3, TypeCode_INT, 1, 2, 3, 4},
       false},
      {"behind an NSTRING",
       {3, TypeCode_NSTRING, 1, 0, 'x', 1, TypeCode_INT, 1, 2, 3, 4},
       2,
       {3, TypeCode_NSTRING, 0, 1, 'x', 1, TypeCode_INT, 4, 3, 2, 1},
       false},
      {"behind an empty string",
       {3, TypeCode_STRING, 0, 0, 1, TypeCode_INT, 1, 2, 3, 4},
       2,
       {3, TypeCode_STRING, 0, 0, 1, TypeCode_INT, 4, 3, 2, 1},
       false},
      {"a BIGINT one byte short",
       {4, TypeCode_BIGINT, 1, 2, 3, 4, 5, 6, 7},
       1,
       {4, TypeCode_BIGINT, 1, 2, 3, 4, 5, 6, 7},
       false},
      {"a string's length cut to one byte",
       {1, TypeCode_INT, 1, 2, 3, 4, 3, TypeCode_STRING, 5},
       2,
       {1, TypeCode_INT, 4, 3, 2, 1, 3, TypeCode_STRING, 5},
       false},
      {"a line count cut to one byte",
       {1, 0, 5, TypeCode_INT, 1, 2, 3, 4, 2},
       2,
       {0, 1, 5, TypeCode_INT, 4, 3, 2, 1, 2},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Items b(c.native, c.count);
    RawPart* raw = b.part.getRawPart();
    c.lines ? OptionsPartSwapper::swapLinesFromNative(raw) : OptionsPartSwapper::swapFromNative(raw);
    EXPECT_EQ(protocol_test::dataOf(b.part), c.swapped);
    c.lines ? OptionsPartSwapper::swapLinesToNative(raw) : OptionsPartSwapper::swapToNative(raw);
    EXPECT_EQ(protocol_test::dataOf(b.part), c.native);
  }
}

// Items converted to the other byte order and back; the walk uses the
// native length in both directions.
TEST(OptionsPart, ItemsConvertBetweenTheByteOrders) {
  std::vector<uint8_t> native = join({intItem(1, 0x01020304),
                                      stringItem(3, TypeCode_STRING, 2, "ab"),
                                      boolItem(2, 1),
                                      {9, TypeCode_NULL},
                                      {4, TypeCode_BIGINT, 1, 2, 3, 4, 5, 6, 7, 8}});
  std::vector<uint8_t> swapped = join({{1, TypeCode_INT, 1, 2, 3, 4},
                                       {3, TypeCode_STRING, 0, 2, 'a', 'b'},
                                       boolItem(2, 1),
                                       {9, TypeCode_NULL},
                                       {4, TypeCode_BIGINT, 8, 7, 6, 5, 4, 3, 2, 1}});
  Items b(native, 5);
  OptionsPartSwapper::swapFromNative(b.part.getRawPart());
  EXPECT_EQ(std::vector<uint8_t>(b.part.getReadData(), b.part.getReadData() + swapped.size()), swapped);
  OptionsPartSwapper::swapToNative(b.part.getRawPart());
  EXPECT_EQ(std::vector<uint8_t>(b.part.getReadData(), b.part.getReadData() + native.size()), native);

  // An unknown type: converting to native steps over it, from native stops.
  std::vector<uint8_t> unknown = join({{7, 12}, intItem(1, 0x01020304)});
  Items to(unknown, 2), from(unknown, 2);
  OptionsPartSwapper::swapToNative(to.part.getRawPart());
  EXPECT_EQ(to.part.getReadData()[4], 0x01);
  OptionsPartSwapper::swapFromNative(from.part.getRawPart());
  EXPECT_EQ(from.part.getReadData()[4], 0x04);
  // A value that runs past the data is left as it is.
  std::vector<uint8_t> cut = intItem(1, 0x01020304);
  cut.resize(5);
  Items partial(cut, 1);
  OptionsPartSwapper::swapFromNative(partial.part.getRawPart());
  EXPECT_EQ(std::vector<uint8_t>(partial.part.getReadData(), partial.part.getReadData() + 5), cut);
}

// The python3 writer's lines (result_parts.py): a master host line of 7
// items, then a standby current-session line of 8; the big-endian form
// converts into the same bytes.
TEST(TopologyInformationPart, HostLinesMatchThePythonWriter) {
  const protocol_test::GoldenPart le = protocol_test::goldenPart("topology_le");
  const protocol_test::GoldenPart be = protocol_test::goldenPart("topology_be");
  PartBuffer b(uint32_t(le.data.size()), PartKind_TopologyInformation);
  ASSERT_EQ(TopologyInformationPart(b.part).addHostInfo(3, "db-host-1", 9, 30015, "T1", 2, 0.5, true, false, false,
                                                        ServiceType_IndexServer),
            PI_OK);
  // A second view over the same part counts the lines that are there.
  TopologyInformationPart second(b.part);
  ASSERT_EQ(
      second.addHostInfo(4, "db-host-2.example", 17, 30041, "", 0, 1.25, false, true, true, ServiceType_OlvexEngine),
      PI_OK);
  std::vector<uint8_t> got = protocol_test::dataOf(b.part);
  EXPECT_EQ(got, le.data) << protocol_test::firstDifference(got, le.data);
  EXPECT_EQ(b.part.getArgumentCount(), 2);

  TopologyInformationPart reader(b.part);
  ASSERT_EQ(reader.rewind(), PI_OK);
  EXPECT_EQ(reader.getOptionsInLine(), le.fact("items", 0));
  ASSERT_EQ(reader.findOption(TopologyInformation_IsMaster), PI_OK);
  EXPECT_TRUE(reader.getOptionBoolValue());
  ASSERT_EQ(reader.nextLine(), PI_OK);
  EXPECT_EQ(reader.getOptionsInLine(), le.fact("items", 1));
  ASSERT_EQ(reader.findOption(TopologyInformation_LoadFactor), PI_OK);
  EXPECT_EQ(reader.getOptionDoubleValue(), 1.25);
  EXPECT_EQ(reader.findOption(TopologyInformation_IsMaster), PI_NO_DATA_FOUND);
  EXPECT_EQ(reader.nextLine(), PI_NO_DATA_FOUND);

  PartBuffer swapped(uint32_t(be.data.size()), PartKind_TopologyInformation);
  swapped.part.AddData(be.data.data(), uint32_t(be.data.size()));
  swapped.part.SetArgumentCount(2);
  Part::swapToNative(swapped.part.getRawPart());
  std::vector<uint8_t> native = protocol_test::dataOf(swapped.part);
  EXPECT_EQ(native, le.data) << protocol_test::firstDifference(native, le.data);
}

// A line that runs out of room is taken back whole: no line announces
// items it does not hold.
TEST(TopologyInformationPart, ALineThatDoesNotFitIsTakenBack) {
  const protocol_test::GoldenPart le = protocol_test::goldenPart("topology_le");
  const uint32_t firstLine = 2 + 6 + 4 + 9 + 6 + 4 + 2 + 10 + 3 + 6;
  for (uint32_t room = firstLine; room < le.data.size(); room += 7) {
    SCOPED_TRACE(room);
    PartBuffer b(room, PartKind_TopologyInformation);
    TopologyInformationPart part(b.part);
    ASSERT_EQ(part.addHostInfo(3, "db-host-1", 9, 30015, "T1", 2, 0.5, true, false, false, ServiceType_IndexServer),
              PI_OK);
    EXPECT_EQ(
        part.addHostInfo(4, "db-host-2.example", 17, 30041, "", 0, 1.25, false, true, true, ServiceType_OlvexEngine),
        PI_BUFFER_FULL);
    EXPECT_EQ(part.getLength(), firstLine);
    EXPECT_EQ(part.getArgumentCount(), 1);
    EXPECT_EQ(std::vector<uint8_t>(part.getReadData(), part.getReadData() + firstLine),
              std::vector<uint8_t>(le.data.begin(), le.data.begin() + firstLine));
  }
  PartBuffer b(64, PartKind_TopologyInformation);
  EXPECT_EQ(
      TopologyInformationPart(b.part).addHostInfo(1, "h", -1, 1, "", 0, 0, false, false, false, ServiceType_Other),
      PI_NOT_OK);
  EXPECT_EQ(b.part.getLength(), 0u);
  EXPECT_EQ(b.part.getArgumentCount(), 0);
}

}  // namespace
