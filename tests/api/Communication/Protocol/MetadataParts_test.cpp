// Parameter and result set metadata: the writers against the python3
// writer's bytes (result_parts.py), and readers that stay inside what was
// received.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/Communication/Protocol/MetadataParts.hpp"
#include "api/Communication/Protocol/packet_builder.h"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::dataOf;
using protocol_test::goldenPart;
using protocol_test::PartBuffer;

std::string nameOf(const MetadataName& name) {
  return name.present() ? std::string(reinterpret_cast<const char*>(name.data), name.length) : "<none>";
}

// One parameter's inputs to addParameterMetaData, which are also the values the iterator must read
// back.
struct Param {
  ParameterOptionEnum option;
  DataTypeCodeEnum type;
  ParameterModeEnum mode;
  uint16_t frac;
  int16_t length;
  const char* name;
  uint16_t fieldOffset, idx;
};
const Param kParams[] = {{ParameterOption_Optional, TypeCode_INT, ParameterMode_input, 0, 10, "ID", 0, 0},
                         {ParameterOption_Mandatory, TypeCode_NVARCHAR, ParameterMode_inoutput, 0, 255, "", 8, 1},
                         {ParameterOption_Default, TypeCode_DECIMAL, ParameterMode_output, 2, 18, "AMOUNT", 16, 2}};

TEST(ParameterMetadataPart, WritesThePythonLayoutAndReadsItBack) {
  const protocol_test::GoldenPart golden = goldenPart("parameter_metadata");
  PartBuffer b(256, PartKind_ParameterMetaData);
  ParameterMetadataPart part(b.part);
  // The count is set before any add. The part takes exactly this many entries, which is why a
  // fourth add below returns PI_NOT_OK.
  part.SetArgumentCount(3);
  for (const Param& p : kParams)
    ASSERT_EQ(part.addParameterMetaData(p.option, p.type, p.mode, p.frac, p.length, p.name, uint32_t(strlen(p.name)),
                                        p.fieldOffset, p.idx),
              PI_OK);
  EXPECT_EQ(dataOf(part), golden.data) << protocol_test::firstDifference(dataOf(part), golden.data);
  // The nameless parameter: 0xFFFFFFFF and no bytes in the name area.
  EXPECT_EQ(golden.fact("name_offsets", 1), 0xFFFFFFFF);
  // Three 16-byte entries come first, then the name area. "ID" takes 1 length byte plus 2, which
  // is 3, and "AMOUNT" takes 1 plus 6, which is 7. The empty name adds nothing, for 48 + 10 = 58
  // bytes.
  EXPECT_EQ(part.getLength(), 3 * 16 + 3u + 7u);
  // Every counted entry is written.
  EXPECT_EQ(part.addParameterMetaData(ParameterOption_Mandatory, TypeCode_INT, ParameterMode_input, 0, 4, "X", 1, 0, 0),
            PI_NOT_OK);

  size_t i = 0;
  for (ParameterMetadataPart::ConstIterator it = part.begin(); it != part.end(); ++it, ++i) {
    ParameterMetaData m = *it;
    ASSERT_LT(i, 3u);
    // The option comes back as a bit mask with bit number option set, not as the enum value that
    // was passed in.
    EXPECT_EQ(m.parameterOptions, 1u << kParams[i].option);
    EXPECT_EQ(m.datatype, kParams[i].type);
    EXPECT_EQ(m.parameterMode, kParams[i].mode);
    EXPECT_EQ(m.length, kParams[i].length);
    EXPECT_EQ(m.frac, kParams[i].frac);
    EXPECT_EQ(m.fieldOffset, kParams[i].fieldOffset);
    EXPECT_EQ(m.idxInGroup, kParams[i].idx);
    // An empty name in kParams is expected to read back as an absent name.
    EXPECT_EQ(nameOf(m.name), *kParams[i].name ? kParams[i].name : "<none>");
  }
  EXPECT_EQ(i, 3u);
}

TEST(ResultSetMetaDataPart, SharedTableAndSchemaNamesAreStoredOnce) {
  const protocol_test::GoldenPart golden = goldenPart("result_set_metadata");
  const struct {
    const char *table, *schema, *column, *display;
  } columns[] = {{"T0", "S0", "A", "A"},
                 {"ORDERS", "SALES", "ID", "ID"},
                 {"ORDERS", "SALES", "AMOUNT", "Amount"},
                 {"ITEMS", "SALES", "", ""}};
  PartBuffer b(256, PartKind_ResultSetMetadata);
  ResultSetMetaDataPart part(b.part);
  part.SetArgumentCount(4);
  uint16_t i = 0;
  for (const auto& c : columns) {
    // Each column i gets frac i, length 20 + i and field offset 8 * i, so every entry carries
    // distinct values for the readback loop to check.
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_NVARCHAR, i, int16_t(20 + i), c.table,
                                           uint32_t(strlen(c.table)), c.schema, uint32_t(strlen(c.schema)), c.column,
                                           uint32_t(strlen(c.column)), c.display, uint32_t(strlen(c.display)),
                                           uint16_t(8 * i)),
              PI_OK);
    ++i;
  }
  EXPECT_EQ(dataOf(part), golden.data) << protocol_test::firstDifference(dataOf(part), golden.data);
  // Columns 2 and 3 share table and schema offsets, which are not 0.
  EXPECT_EQ(golden.fact("name_offsets", 4), golden.fact("name_offsets", 8));
  EXPECT_EQ(golden.fact("name_offsets", 5), golden.fact("name_offsets", 9));
  EXPECT_NE(golden.fact("name_offsets", 4), 0);

  i = 0;
  for (ResultSetMetaDataPart::ConstIterator it = part.begin(); it != part.end(); ++it, ++i) {
    ResultSetMetaData m = *it;
    // Table and schema are present for every column. Only column and display names can be empty,
    // and those read back as absent.
    EXPECT_EQ(nameOf(m.tableName), columns[i].table);
    EXPECT_EQ(nameOf(m.schemaName), columns[i].schema);
    EXPECT_EQ(nameOf(m.columnName), *columns[i].column ? columns[i].column : "<none>");
    EXPECT_EQ(nameOf(m.columnDisplayName), *columns[i].display ? columns[i].display : "<none>");
    EXPECT_EQ(m.length, 20 + i);
    EXPECT_EQ(m.frac, i);
  }
  EXPECT_EQ(i, 4u);
}

// A name that does not fit leaves its entry written into the slot but
// moves neither the length nor the index; the writer goes on once there
// is room (another part) and refuses names its length byte cannot hold.
TEST(ParameterMetadataPart, ANameThatDoesNotFitAdvancesNothing) {
  // A name's length is one byte, so 255 is the longest name it can hold and 256 is refused
  // outright.
  const std::string longest(255, 'n'), tooLong(256, 'n');
  const struct {
    const char* what;
    uint32_t room;
    const std::string* name;
    PI_Retcode rc;
    uint32_t length;
  } cases[] = {
      {"fits exactly", 32 + 256, &longest, PI_OK, 32 + 256},
      {"one byte short", 32 + 255, &longest, PI_BUFFER_FULL, 0},
      {"256 bytes", 4096, &tooLong, PI_NOT_OK, 0},
      {"entries do not fit", 31, &longest, PI_BUFFER_FULL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both counted entries need 2 * 16 = 32 bytes. "fits exactly" then adds 1 + 255 name bytes for
    // 288, and 287 is one byte short. A room of 31 holds neither entry.
    PartBuffer b(c.room, PartKind_ParameterMetaData);
    ParameterMetadataPart part(b.part);
    part.SetArgumentCount(2);
    EXPECT_EQ(part.addParameterMetaData(ParameterOption_Optional, TypeCode_INT, ParameterMode_input, 0, 4,
                                        c.name->data(), uint32_t(c.name->size()), 0, 0),
              c.rc);
    // The length covers every counted entry slot plus the names written so far, so a successful
    // add reports 32 + 256 even though only one entry is filled.
    EXPECT_EQ(part.getLength(), c.length);
    // The next add writes the same slot when the first failed.
    if (c.rc != PI_OK && c.room >= 32) {
      EXPECT_EQ(
          part.addParameterMetaData(ParameterOption_Mandatory, TypeCode_DATE, ParameterMode_input, 0, 4, "", 0, 0, 0),
          PI_OK);
      EXPECT_EQ(part.getReadData()[1], TypeCode_DATE);
      EXPECT_EQ(part.getLength(), 32u);
    }
  }
}

TEST(ResultSetMetaDataPart, ChecksRoomForEveryNameBeforeWriting) {
  // 24 bytes of entry and 3 names of 4 + 1 bytes: 39.
  for (uint32_t room : {38u, 39u}) {
    SCOPED_TRACE(room);
    PartBuffer b(room, PartKind_ResultSetMetadata);
    ResultSetMetaDataPart part(b.part);
    part.SetArgumentCount(1);
    // Filling the data with 0x5A first means a first byte still equal to 0x5A after a refused add
    // proves that no part of the entry was written.
    std::memset(part.getReadData(), 0x5A, room);
    PI_Retcode rc = part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_INT, 0, 4, "TTTT", 4, "SSSS", 4,
                                                 "CCCC", 4, "", 0, 0);
    EXPECT_EQ(rc, room == 39 ? PI_OK : PI_BUFFER_FULL);
    EXPECT_EQ(part.getLength(), room == 39 ? 39u : 0u);
    if (rc != PI_OK) {
      EXPECT_EQ(part.getReadData()[0], 0x5A) << "nothing written";
    }
  }
}

// Readers of received metadata: entries only inside the data, names only
// inside the name area.
TEST(MetadataReaders, StayInsideTheData) {
  // The golden parameter data is 48 bytes of entries plus a 10-byte name area. The cases below cut
  // or alter it against those bounds.
  const protocol_test::GoldenPart golden = goldenPart("parameter_metadata");
  const struct {
    const char* what;
    int32_t count;
    uint32_t length;  // 0: as written
    int nameAt;       // entry whose name offset is replaced, -1 none
    uint32_t nameOffset;
    size_t entries;
    const char* firstName;
  } cases[] = {
      {"as written", 3, 0, -1, 0, 3, "ID"},
      {"count above the entries", 9, 0, -1, 0, 3, "<none>"},  // the area would start past the data
      {"negative count", -2, 0, -1, 0, 0, ""},
      {"data ends inside the third entry", 3, 40, -1, 0, 2, "<none>"},
      {"name offset past the area", 3, 0, 0, 1000, 3, "<none>"},
      {"name offset near 2^32", 3, 0, 0, 0xFFFFFFFE, 3, "<none>"},
      {"name length byte runs past the data", 3, 0, 0, 9, 3, "<none>"},
      {"name offset at the data's end", 3, 0, 0, 10, 3, "<none>"},
      {"data ends one byte inside the last name", 3, 57, -1, 0, 3, "ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The data ends with its heap block: a read past it shows.
    PartBuffer b(uint32_t(golden.data.size()), PartKind_ParameterMetaData);
    b.part.AddData(golden.data.data(), uint32_t(golden.data.size()));
    // The name offset sits at bytes 4 to 7 of each 16-byte entry and is written in native order.
    if (c.nameAt >= 0) std::memcpy(b.part.getReadData() + 16 * c.nameAt + 4, &c.nameOffset, 4);
    if (c.length != 0) b.part.setLength(c.length);
    // The count is set after the golden bytes are copied, so it overrides whatever count the
    // golden data implies. A negative count yields no entries, which leaves first empty.
    b.part.SetArgumentCount(c.count);
    ParameterMetadataPart part(b.part);
    size_t entries = 0;
    std::string first;
    for (ParameterMetadataPart::ConstIterator it = part.begin(); it != part.end(); ++it) {
      MetadataName name = (*it).name;
      if (name.present()) {
        // A present name must end within getLength bytes of the data's start. This is the bound
        // the reader promises for altered offsets and lengths.
        const unsigned char* end = part.getReadData() + part.getLength();
        EXPECT_LE(name.data + name.length, end);
      }
      // Only the first entry's name is recorded, because that is the one each case's offset change
      // targets.
      if (entries++ == 0) first = nameOf(name);
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(first, c.firstName);
  }
}

}  // namespace
