/*
 * Reads and writes option parts: typed items of id, type and value laid out back to back, either
 * as one flat list or as lines that each begin with a 2-byte item count. The static helpers in the
 * anonymous namespace size, read and byte-swap a single item and always take the data pointer and
 * length, so every read is checked against the buffer. OptionsPartBase and
 * MultiLineOptionsPartBase keep a cursor in m_currentOffset and step it with itemSize. The typed
 * part classes search with that cursor and then read the value at the current item. Writers append
 * with addItem or addLengthItem; addCounted raises the argument count only when the write succeeds
 * and restores the part when it fails.
 */
#include "api/Communication/Protocol/OptionsPart.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

namespace {

enum Step { StepNext, StepEnd, StepUnknown };

// How far the item at offset reaches, for stepping over it: StepEnd at the
// end of the data, at type 0 and at a string kind without a whole length
// or with a negative one; StepUnknown at a type the protocol does not size.
Step itemSize(const unsigned char* d, uint64_t len, uint64_t offset, uint64_t& size) {
  // Needs both the id byte and the type byte to lie inside the data. The returned size is not
  // checked against len here, so callers compare the new offset with len themselves.
  if (offset + 1 >= len) return StepEnd;
  switch (d[offset + kOptionType]) {
    case TypeCode_NULL: return StepEnd;
    case TypeCode_INT: size = kOptionIntSize; return StepNext;
    case TypeCode_BIGINT:
    case TypeCode_DOUBLE: size = kOptionBigIntSize; return StepNext;
    case TypeCode_BOOLEAN: size = kOptionBooleanSize; return StepNext;
    case TypeCode_STRING:
    case TypeCode_NSTRING:
    case TypeCode_BSTRING: {
      // A string kind needs its whole 2-byte length header inside the data before the length can
      // be read.
      if (offset + kOptionStringHead >= len) return StepEnd;
      int16_t length = load<int16_t>(d + offset + kOptionValue);
      if (length < 0) return StepEnd;
      size = kOptionStringHead + uint64_t(length);
      return StepNext;
    }
    default: return StepUnknown;
  }
}

// Values of the item at offset, read as the caller expects them; 0, false
// or null when the value does not lie inside the data.
int32_t intAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  // Each reader checks that the whole item, from id to the end of its value, lies inside the data.
  // An INT item whose last byte is missing therefore reads as 0, not as a partial value.
  return offset + kOptionIntSize <= len ? load<int32_t>(d + offset + kOptionValue) : 0;
}
int64_t longAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  return offset + kOptionBigIntSize <= len ? load<int64_t>(d + offset + kOptionValue) : 0;
}
double doubleAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  return offset + kOptionBigIntSize <= len ? load<double>(d + offset + kOptionValue) : 0.0;
}
bool boolAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  return offset + kOptionBooleanSize <= len && d[offset + kOptionValue] != 0;
}
const unsigned char* bytesAt(const unsigned char* d, uint64_t len, uint64_t offset, int16_t& n) {
  n = 0;
  if (offset + kOptionStringHead > len) return nullptr;
  int16_t length = load<int16_t>(d + offset + kOptionValue);
  // A length of 0 also gives null, so a string written with length 0 reads back the same way as a
  // missing one.
  if (length <= 0 || offset + kOptionStringHead + uint64_t(length) > len) return nullptr;
  n = length;
  return d + offset + kOptionStringHead;
}
int idAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  // Needs only offset < len because the id is the item's first byte. typeAt needs one more byte
  // for the type.
  return d != nullptr && offset < len ? d[offset + kOptionId] : 0;
}
DataTypeCodeEnum typeAt(const unsigned char* d, uint64_t len, uint64_t offset) {
  return d != nullptr && offset + 1 < len ? DataTypeCodeEnum(d[offset + kOptionType]) : TypeCode_NULL;
}

// Converts count items from offset; false when the walk cannot go on.
bool swapItems(unsigned char* d, uint64_t len, uint64_t& offset, int64_t count, bool toNative) {
  for (int64_t i = 0; i < count; ++i) {
    // An item shorter than the smallest sized kind stops the walk, so the type byte read next lies
    // inside the data.
    if (offset + kOptionBooleanSize > len) return false;
    unsigned char* item = d + offset;
    switch (item[kOptionType]) {
      case TypeCode_INT:
        // A truncated value is left unswapped, but the offset still advances. The next check then
        // ends the walk at the end of the data.
        if (offset + kOptionIntSize <= len) reverse(item + kOptionValue, 4);
        offset += kOptionIntSize;
        break;
      case TypeCode_BIGINT:
      case TypeCode_DOUBLE:
        if (offset + kOptionBigIntSize <= len) reverse(item + kOptionValue, 8);
        offset += kOptionBigIntSize;
        break;
      case TypeCode_BOOLEAN: offset += kOptionBooleanSize; break;
      case TypeCode_STRING:
      case TypeCode_NSTRING:
      case TypeCode_BSTRING: {
        if (offset + kOptionStringHead > len) return false;
        // The length must be taken in native order: before the swap when leaving native order,
        // after it when entering. For example, big-endian bytes 00 05 swapped to native give 5
        // after the reverse.
        int16_t before = load<int16_t>(item + kOptionValue);
        reverse(item + kOptionValue, 2);
        int16_t length = toNative ? load<int16_t>(item + kOptionValue) : before;
        if (length < 0) return false;
        offset += kOptionStringHead + uint64_t(length);
        break;
      }
      // A type-0 item has no value, so the walk steps over only its id and type.
      case TypeCode_NULL: offset += kOptionValue; break;
      default:
        // Its size is unknown: converting to native steps over id and type,
        // converting from native stops.
        if (!toNative) return false;
        offset += kOptionValue;
        break;
    }
  }
  return true;
}

}  // namespace

OptionsPartBase::Search OptionsPartBase::search(int id) {
  // Resets the cursor to the first item, so each search starts from the part's beginning. Repeated
  // searches in any order give the same result.
  rewind();
  if (rawPart == nullptr) return NotFound;
  const unsigned char* d = data();
  const uint64_t len = getLength();
  const int32_t count = getArgumentCount();
  uint64_t offset = 0;
  for (;;) {
    // The current item's id is tested before the count check, so the first item is always examined
    // and the item with the last counted index is still tested. For example, with INT id 5 and
    // then BOOLEAN id 7, search(7) steps once and returns Found with m_currentOffset on the
    // BOOLEAN item.
    if (offset < len && d[offset + kOptionId] == id) return Found;
    if (m_currentArg >= count) return NotFound;
    uint64_t size = 0;
    Step step = itemSize(d, len, offset, size);
    if (step != StepNext) return step == StepEnd ? NotFound : UnknownType;
    offset += size;
    // A step that lands at or past the end of the data means no further item exists, even when the
    // argument count promises more.
    if (offset >= len) return NotFound;
    // The cursor moves with each step, so on Found the value readers can use m_currentOffset
    // directly.
    m_currentOffset = uint32_t(offset);
    ++m_currentArg;
  }
}

PI_Retcode OptionsPartBase::nextOption() {
  if (rawPart == nullptr || m_currentArg >= getArgumentCount()) return PI_NO_DATA_FOUND;
  uint64_t size = 0, len = getLength();
  Step step = itemSize(data(), len, m_currentOffset, size);
  if (step != StepNext) return step == StepEnd ? PI_NO_DATA_FOUND : PI_NOT_OK;
  // The next item must start inside the data, otherwise the cursor would point past the end.
  if (m_currentOffset + size >= len) return PI_NO_DATA_FOUND;
  m_currentOffset = uint32_t(m_currentOffset + size);
  ++m_currentArg;
  return PI_OK;
}

// Uses getReadData rather than data(), and idAt treats a null pointer as id 0. The value getters
// below check rawPart before calling data().
int OptionItems::getOptionId() const { return idAt(getReadData(), getLength(), m_currentOffset); }
DataTypeCodeEnum OptionItems::getOptionType() const { return typeAt(getReadData(), getLength(), m_currentOffset); }
int32_t OptionItems::getOptionIntValue() const {
  return rawPart != nullptr ? intAt(data(), getLength(), m_currentOffset) : 0;
}
bool OptionItems::getOptionBoolValue() const {
  return rawPart != nullptr && boolAt(data(), getLength(), m_currentOffset);
}
int64_t OptionItems::getOptionLongValue() const {
  return rawPart != nullptr ? longAt(data(), getLength(), m_currentOffset) : 0;
}
double OptionItems::getOptionDoubleValue() const {
  return rawPart != nullptr ? doubleAt(data(), getLength(), m_currentOffset) : 0.0;
}
const unsigned char* OptionItems::getOptionBinaryValue(int16_t& datalength) const {
  datalength = 0;
  return rawPart != nullptr ? bytesAt(data(), getLength(), m_currentOffset, datalength) : nullptr;
}

bool OptionsPartBase::booleanOption(int id) {
  return search(id) == Found && boolAt(data(), getLength(), m_currentOffset);
}

const unsigned char* OptionsPartBase::stringOption(int id, int16_t& datalength) {
  datalength = 0;
  if (search(id) != Found) return nullptr;
  return bytesAt(data(), getLength(), m_currentOffset, datalength);
}

PI_Retcode OptionItems::addItem(int id, DataTypeCodeEnum type, const void* value, uint32_t size) {
  // Refuses the whole item when it does not fit, so nothing partial is written. The argument count
  // is left for the caller to raise.
  if (!fits(uint64_t(kOptionValue) + size)) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  p[kOptionId] = uint8_t(id);
  p[kOptionType] = uint8_t(type);
  if (size != 0) std::memcpy(p + kOptionValue, value, size);
  // The length grows by the id, type and value bytes, which moves the next write position past
  // this item.
  setLength(getLength() + kOptionValue + size);
  return PI_OK;
}

PI_Retcode OptionItems::addLengthItem(int id, DataTypeCodeEnum type, const void* value, int32_t length) {
  // The length is stored as int16_t, so it must lie between 0 and 32767.
  if (length < 0 || length > 0x7FFF) return PI_NOT_OK;
  if (!fits(kOptionStringHead + uint64_t(length))) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  p[kOptionId] = uint8_t(id);
  p[kOptionType] = uint8_t(type);
  store<int16_t>(p + kOptionValue, int16_t(length));
  // A zero length writes only the head; value is not read then.
  if (length != 0) std::memcpy(p + kOptionStringHead, value, size_t(length));
  setLength(getLength() + uint32_t(kOptionStringHead + length));
  return PI_OK;
}

PI_Retcode OptionsPartBase::replaceBigInt(int id, int64_t value) {
  Search s = search(id);
  if (s != Found) return s == NotFound ? PI_NO_DATA_FOUND : PI_NOT_OK;
  // The type check and the bounds check keep the 8-byte store inside a BIGINT item that is wholly
  // present in the data.
  if (getOptionType() != TypeCode_BIGINT || uint64_t(m_currentOffset) + kOptionBigIntSize > getLength())
    return PI_NOT_OK;
  store<int64_t>(data() + m_currentOffset + kOptionValue, value);
  return PI_OK;
}

template <class Write>
PI_Retcode OptionsPartBase::addCounted(Write write) {
  if (rawPart == nullptr) return PI_BUFFER_FULL;
  // Snapshots the count and length so that a failed write leaves both exactly as they were. This
  // also covers writes that refuse before touching the buffer.
  int32_t count = getArgumentCount();
  uint32_t length = getLength();
  PI_Retcode rc = write();
  if (rc != PI_OK) {
    SetArgumentCount(count);
    setLength(length);
    return rc;
  }
  // Counts the item only after it was written, keeping the argument count equal to the number of
  // whole items.
  AddArgument();
  return PI_OK;
}

PI_Retcode ConnectOptionsPart::addTypeSet(ConnectOptionsEnum option, const DataTypeCodeSet& typecodes) {
  return addCounted(
      [&] { return addLengthItem(option, TypeCode_BSTRING, typecodes.data(), int32_t(DataTypeCodeSet::Size)); });
}

PI_Retcode ConnectOptionsPart::intOption(ConnectOptionsEnum option, int32_t& value) {
  Search s = search(option);
  if (s != Found) return s == NotFound ? PI_NO_DATA_FOUND : PI_NOT_OK;
  // value is written only when the option is found; otherwise the caller's variable keeps its old
  // contents.
  value = intAt(data(), getLength(), m_currentOffset);
  return PI_OK;
}

int32_t ConnectOptionsPart::intOrDefault(ConnectOptionsEnum option, int32_t absent) {
  if (search(option) != Found) return absent;
  return intAt(data(), getLength(), m_currentOffset);
}

int32_t ConnectOptionsPart::getDataFormat() {
  int32_t version = 0, version2 = 0;
  bool seen = false, seen2 = false;
  // Starts at the first item because the walk below does not use search.
  rewind();
  if (rawPart == nullptr) return 0;
  const unsigned char* d = data();
  const uint64_t len = getLength();
  const int32_t count = getArgumentCount();
  // Walks every counted item instead of stopping at a match, so when an id appears twice the later
  // item's value wins.
  for (uint64_t offset = 0; offset < len;) {
    int id = d[offset + kOptionId];
    if (id == ConnectOption_DataFormatVersion2) {
      version2 = intAt(d, len, offset);
      seen2 = true;
    } else if (id == ConnectOption_DataFormatVersion) {
      version = intAt(d, len, offset);
      seen = true;
    }
    uint64_t size = 0;
    // Stops at the argument count, at a type-0 item, at a malformed item or at an unknown type.
    // Values read before that point are kept.
    if (m_currentArg >= count || itemSize(d, len, offset, size) != StepNext) break;
    offset += size;
    ++m_currentArg;
  }
  // For example, DataFormatVersion 5 with DataFormatVersion2 0 gives 5, since a zero version2
  // falls back to the first option.
  if (seen2 && version2 != 0) return version2;
  return seen ? version : 0;
}

bool ConnectOptionsPart::typeSet(ConnectOptionsEnum option, DataTypeCodeSet& typecodes) {
  if (search(option) != Found) return false;
  // Cleared before copying, so bytes past a shorter value stay zero. A bad length leaves the set
  // all cleared while still returning true.
  typecodes.clear();
  int16_t length = 0;
  const unsigned char* bytes = bytesAt(data(), getLength(), m_currentOffset, length);
  if (bytes != nullptr)
    std::memcpy(typecodes.data(), bytes,
                length < int16_t(DataTypeCodeSet::Size) ? size_t(length) : DataTypeCodeSet::Size);
  return true;
}

int ConnectOptionsPart::matchDataFormatVersion(int maxSupportedEngineFormat, int clientDataFormat) {
  // Levels 4 to 6 are returned as the client asked, whatever the engine supports.
  if (clientDataFormat >= DataFormatVersion_Level4 && clientDataFormat <= DataFormatVersion_Level6)
    return clientDataFormat;
  if (clientDataFormat >= DataFormatVersion_Level7)
    return clientDataFormat < maxSupportedEngineFormat ? clientDataFormat : maxSupportedEngineFormat;
  return DataFormatVersion_Level1;
}

PI_Retcode ClientContextPart::addClientContext(const char* clientVersion, const char* clientType,
                                               const char* clientApplicationProgram) {
  const struct {
    ClientContextOptionsEnum option;
    const char* text;
  } items[] = {{ClientContextOption_ClientVersion, clientVersion},
               {ClientContextOption_ClientType, clientType},
               {ClientContextOption_ClientApplicationProgramm, clientApplicationProgram}};
  for (const auto& item : items) {
    // A null text is written as an empty STRING item.
    const char* text = item.text != nullptr ? item.text : "";
    size_t length = std::strlen(text);
    PI_Retcode rc =
        addCounted([&] { return length > 0x7FFF ? PI_NOT_OK : addStringOption(item.option, text, int32_t(length)); });
    if (rc != PI_OK) return rc;
  }
  return PI_OK;
}

PI_Retcode SessionContextPart::addPrimarySessionInfo(int32_t primaryConnectionID, const char* primaryHostName,
                                                     int32_t primaryHostNameLength, int32_t primaryPortNumber,
                                                     int32_t anchorConnectionID, const char* anchorHostName,
                                                     int32_t anchorHostNameLength, int32_t anchorPortNumber) {
  PI_Retcode rc;
  // The chain stops at the first failing write; items already written before it stay in the part
  // and stay counted.
  if ((rc = addCounted([&] { return addIntOption(SessionContext_PrimaryConnectionID, primaryConnectionID); })) !=
          PI_OK ||
      (rc = addCounted([&] {
         return addStringOption(SessionContext_PrimaryHostName, primaryHostName, primaryHostNameLength);
       })) != PI_OK ||
      (rc = addCounted([&] { return addIntOption(SessionContext_PrimaryHostPortNumber, primaryPortNumber); })) !=
          PI_OK ||
      (rc = addCounted([&] { return addIntOption(SessionContext_AnchorConnectionID, anchorConnectionID); })) != PI_OK ||
      (rc = addCounted([&] {
         return addStringOption(SessionContext_AnchorHostName, anchorHostName, anchorHostNameLength);
       })) != PI_OK ||
      (rc = addCounted([&] { return addIntOption(SessionContext_AnchorHostPortNumber, anchorPortNumber); })) != PI_OK)
    return rc;
  return PI_OK;
}

PI_Retcode FetchOptionsPart::getFetchPosition(int64_t& offset) {
  Search s = search(FetchOption_ResultSetPosition);
  if (s != Found) return s == NotFound ? PI_NO_DATA_FOUND : PI_NOT_OK;
  // The output is written only when the option is found.
  offset = longAt(data(), getLength(), m_currentOffset);
  return PI_OK;
}

PI_Retcode FetchOptionsPart::setFetchPosition(int64_t offset) {
  return addCounted([&] { return addBigIntOption(FetchOption_ResultSetPosition, offset); });
}

PI_Retcode ResultSetOptionPart::setResultSetOption(uint32_t maxAge, int64_t lastRefreshTimestamp) {
  if (rawPart == nullptr) return PI_BUFFER_FULL;
  int32_t count = getArgumentCount();
  uint32_t length = getLength();
  // The snapshot taken above covers both items. If the second write fails, the already counted
  // MaxAge item is removed as well.
  if (addCounted([&] { return addBigIntOption(ResultSetOption_MaxAge, int64_t(maxAge)); }) != PI_OK ||
      addCounted([&] { return addBigIntOption(ResultSetOption_LastRefreshTimestamp, lastRefreshTimestamp); }) !=
          PI_OK) {
    SetArgumentCount(count);
    setLength(length);
    // Returns PI_BUFFER_FULL whatever code the failing write returned.
    return PI_BUFFER_FULL;
  }
  return PI_OK;
}

PI_Retcode ResultSetOptionPart::getMaxAge(uint32_t& maxAge) {
  maxAge = 0;
  if (search(ResultSetOption_MaxAge) != Found) return PI_NO_DATA_FOUND;
  // The value is stored as a BIGINT and cut to 32 bits here.
  maxAge = uint32_t(longAt(data(), getLength(), m_currentOffset));
  return PI_OK;
}

PI_Retcode ResultSetOptionPart::getLastRefreshTimestamp(int64_t& lastRefreshTimestamp) {
  lastRefreshTimestamp = 0;
  if (search(ResultSetOption_LastRefreshTimestamp) != Found) return PI_NO_DATA_FOUND;
  lastRefreshTimestamp = longAt(data(), getLength(), m_currentOffset);
  return PI_OK;
}

PI_Retcode CommandInfoPart::addCommandInfo(const char* source, int32_t sourcLen, int32_t lineNo) {
  PI_Retcode rc = addCounted([&] { return addIntOption(CommandInfo_LineNumber, lineNo); });
  if (rc != PI_OK) return rc;
  return addCounted([&] { return addStringOption(CommandInfo_SourceModul, source, sourcLen); });
}

PI_Retcode CommandInfoPart::getCommandInfo(const char*& source, int16_t& sourcLen, int32_t& lineNo) {
  source = nullptr;
  sourcLen = 0;
  lineNo = 0;
  // Each search rewinds, so the two items are found in any order. The cursor ends on the source
  // item when it is found.
  Search line = search(CommandInfo_LineNumber);
  if (line == Found) lineNo = intAt(data(), getLength(), m_currentOffset);
  Search module = search(CommandInfo_SourceModul);
  // The returned pointer points into the part's own data and is null when the length is not
  // positive.
  if (module == Found) source = reinterpret_cast<const char*>(bytesAt(data(), getLength(), m_currentOffset, sourcLen));
  // An unknown type in either search wins over a partial find.
  if (line == UnknownType || module == UnknownType) return PI_NOT_OK;
  return line == Found && module == Found ? PI_OK : PI_NO_DATA_FOUND;
}

PI_Retcode DBConnectInfoPart::addDatabaseName(const char* dbname, int32_t dbnameLen) {
  if (dbnameLen < 0) return PI_NOT_OK;
  return addCounted([&] { return addStringOption(DBConnectInfo_DatabaseName, dbname, dbnameLen); });
}

PI_Retcode DBConnectInfoPart::addHost(const char* host, int32_t hostLen) {
  // A negative hostLen is refused by addLengthItem with PI_NOT_OK, so the count is not raised.
  return addCounted([&] { return addStringOption(DBConnectInfo_Host, host, hostLen); });
}

PI_Retcode DBConnectInfoPart::addPort(int32_t port) {
  return addCounted([&] { return addIntOption(DBConnectInfo_Port, port); });
}

PI_Retcode DBConnectInfoPart::addOnCorrectDatabase(bool onCorrectDatabase) {
  return addCounted([&] { return addBoolOption(DBConnectInfo_OnCorrectDatabase, onCorrectDatabase); });
}

bool TransactionFlagPart::getDDLAutoCommit(bool& ddlcommit) {
  if (search(TransactionFlag_DDLCommitModeChanged) != Found) return false;
  // ddlcommit is written only when the flag item is found.
  ddlcommit = boolAt(data(), getLength(), m_currentOffset);
  return true;
}

PI_Retcode MultiLineOptionsPartBase::newLine(int16_t numberOfOptionsInLine) {
  // The count is written before the line's items, so a reader learns how many items follow.
  // m_currentLine must hold the number of lines already in the part.
  PI_Retcode rc = AddInt2(numberOfOptionsInLine);
  if (rc != PI_OK) return rc;
  ++m_currentLine;
  // The argument count of a multi-line part counts lines, not items.
  SetArgumentCount(m_currentLine);
  return PI_OK;
}

PI_Retcode MultiLineOptionsPartBase::enterLine(uint64_t offset) {
  // Needs the 2-byte count inside the data and a line index below the argument count.
  if (rawPart == nullptr || m_currentLine >= getArgumentCount() || offset + 2 > getLength()) return PI_NO_DATA_FOUND;
  m_optionsInLine = load<int16_t>(data() + offset);
  // The first item follows the count, so both the line start and the cursor sit 2 bytes after
  // offset.
  m_lineStart = m_currentOffset = uint32_t(offset + 2);
  m_currentOptionCount = 1;
  ++m_currentLine;
  return PI_OK;
}

PI_Retcode MultiLineOptionsPartBase::rewind() {
  m_currentLine = 0;
  return enterLine(0);
}

PI_Retcode MultiLineOptionsPartBase::nextLine() {
  // Requires rewind to have entered a line first.
  if (rawPart == nullptr || m_currentLine < 1) return PI_NO_DATA_FOUND;
  const unsigned char* d = data();
  const uint64_t len = getLength();
  // Steps from the line's first item rather than from the cursor, so the position reached by
  // nextOption does not matter. For example, a line of 7 items steps over all 7 to reach the next
  // count.
  uint64_t offset = m_lineStart;
  for (int32_t i = 0; i < m_optionsInLine; ++i) {
    uint64_t size = 0;
    Step step = itemSize(d, len, offset, size);
    if (step != StepNext) return step == StepEnd ? PI_NO_DATA_FOUND : PI_NOT_OK;
    offset += size;
  }
  return enterLine(offset);
}

PI_Retcode MultiLineOptionsPartBase::nextOption() {
  // Bounded by the line's own item count rather than by the argument count, which counts lines.
  if (rawPart == nullptr || m_currentOptionCount >= m_optionsInLine) return PI_NO_DATA_FOUND;
  uint64_t size = 0, len = getLength();
  Step step = itemSize(data(), len, m_currentOffset, size);
  if (step != StepNext) return step == StepEnd ? PI_NO_DATA_FOUND : PI_NOT_OK;
  if (m_currentOffset + size >= len) return PI_NO_DATA_FOUND;
  m_currentOffset = uint32_t(m_currentOffset + size);
  ++m_currentOptionCount;
  return PI_OK;
}

PI_Retcode MultiLineOptionsPartBase::findInLine(int id) {
  if (rawPart == nullptr || m_currentLine < 1) return PI_NO_DATA_FOUND;
  // Restarts at the line's first item, so an id before the cursor is still found.
  m_currentOffset = m_lineStart;
  m_currentOptionCount = 1;
  const unsigned char* d = data();
  const uint64_t len = getLength();
  for (;;) {
    if (m_currentOffset < len && d[m_currentOffset + kOptionId] == id) return PI_OK;
    PI_Retcode rc = nextOption();
    if (rc != PI_OK) return rc;
  }
}

PI_Retcode TopologyInformationPart::addHostInfo(int32_t volumeID, const char* hostName, int32_t hostNameLength,
                                                int32_t portNumber, const char* tenantName, int32_t tenantNameLength,
                                                double Loadfactor, bool isMaster, bool isStandby, bool isCurrentSession,
                                                ServiceType serviceType) {
  if (rawPart == nullptr) return PI_BUFFER_FULL;
  const int32_t lines = getArgumentCount();
  const uint32_t length = getLength();
  // Aligns the line counter with the lines already in the part, so newLine sets the argument count
  // to lines + 1.
  m_currentLine = lines > 0 ? lines : 0;
  // For example, isMaster true and the other two flags false give 7: the six fixed items plus
  // IsMaster.
  const int16_t items = int16_t(6 + (isMaster ? 1 : 0) + (isStandby ? 1 : 0) + (isCurrentSession ? 1 : 0));
  PI_Retcode rc = newLine(items);
  if (rc == PI_OK) rc = addIntOption(TopologyInformation_VolumeID, volumeID);
  if (rc == PI_OK) rc = addStringOption(TopologyInformation_HostName, hostName, hostNameLength);
  if (rc == PI_OK) rc = addIntOption(TopologyInformation_HostPortNumber, portNumber);
  if (rc == PI_OK) rc = addStringOption(TopologyInformation_TenantName, tenantName, tenantNameLength);
  if (rc == PI_OK) rc = addDoubleOption(TopologyInformation_LoadFactor, Loadfactor);
  if (rc == PI_OK && isMaster) rc = addBoolOption(TopologyInformation_IsMaster, true);
  if (rc == PI_OK && isStandby) rc = addBoolOption(TopologyInformation_IsStandby, true);
  if (rc == PI_OK && isCurrentSession) rc = addBoolOption(TopologyInformation_IsCurrentSession, true);
  if (rc == PI_OK) rc = addIntOption(TopologyInformation_ServiceType, int32_t(serviceType));
  // Restores the line counter, argument count and length, removing the partly written line
  // together with its count.
  if (rc != PI_OK) {
    m_currentLine = lines > 0 ? lines : 0;
    SetArgumentCount(lines);
    setLength(length);
  }
  return rc;
}

void OptionsPartSwapper::swap(RawPart* rawPart, bool toNative) {
  // Works on a Part view of the raw part and does nothing when the view is not valid.
  Part part(rawPart);
  if (!part.isValid()) return;
  uint64_t offset = 0;
  // The return value is ignored, so an item that cannot be stepped over ends the conversion and
  // the rest of the part stays as it was.
  swapItems(part.getReadData(), part.getLength(), offset, part.getArgumentCount(), toNative);
}

void OptionsPartSwapper::swapLines(RawPart* rawPart, bool toNative) {
  Part part(rawPart);
  if (!part.isValid()) return;
  unsigned char* d = part.getReadData();
  const uint64_t len = part.getLength();
  const int32_t lines = part.getArgumentCount();
  uint64_t offset = 0;
  for (int32_t line = 0; line < lines; ++line) {
    if (offset + 2 > len) return;
    // As with string lengths, the count is used in native order: before the swap when leaving
    // native order, after it when entering.
    int16_t before = load<int16_t>(d + offset);
    reverse(d + offset, 2);
    int16_t count = toNative ? load<int16_t>(d + offset) : before;
    offset += 2;
    // A line whose items cannot be walked ends the conversion, and the following lines stay
    // unconverted.
    if (!swapItems(d, len, offset, count, toNative)) return;
  }
}

}  // namespace Protocol
}  // namespace Communication
