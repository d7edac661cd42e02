// Option parts: parts whose arguments are typed option items (id, value
// type, value; Layout.hpp), and the multi-line form of the topology part
// (per line a 2-byte option count, then that many items).
//
// Writers append one item and do not count it: the caller (or the typed
// part's own writer) raises the argument count once per item. An item that
// does not fit is not written (PI_BUFFER_FULL).
//
// Readers walk the items of a received part from the first one, at most
// the argument count of them, and stop at type 0, at a type they do not
// know (the getters that return a code give PI_NOT_OK then), at a negative
// string length and at the end of m_BufferLength. A value is read only
// when it lies inside m_BufferLength; a missing or truncated item gives the
// documented default (false, 0, null, the set unchanged) or
// PI_NO_DATA_FOUND, never a read past the data.
#ifndef API_COMMUNICATION_PROTOCOL_OPTIONSPART_HPP
#define API_COMMUNICATION_PROTOCOL_OPTIONSPART_HPP

#include <cstdint>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/OptionEnumerations.hpp"
#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

// The current item's readers and the untyped writers, shared by both forms
// of option part.
class OptionItems : public Part {
 public:
  OptionItems() : m_currentOffset(0) {}
  explicit OptionItems(const Part& part) : Part(part), m_currentOffset(0) {}

  // The current item; 0, false or null when it does not lie inside the
  // data.
  int getOptionId() const;
  DataTypeCodeEnum getOptionType() const;
  int32_t getOptionIntValue() const;
  bool getOptionBoolValue() const;
  int64_t getOptionLongValue() const;
  double getOptionDoubleValue() const;
  // A string kind's bytes and length; null and 0 when the length is not
  // positive or the bytes run past the data.
  const unsigned char* getOptionBinaryValue(int16_t& datalength) const;
  const char* getOptionStringValue(int16_t& datalength) const {
    return reinterpret_cast<const char*>(getOptionBinaryValue(datalength));
  }
  uint32_t getCurrentOffset() const { return m_currentOffset; }

 protected:
  PI_Retcode addItem(int id, DataTypeCodeEnum type, const void* value, uint32_t size);
  // A string kind: the 2-byte length and the bytes; PI_NOT_OK for a length
  // below 0 or above 32767.
  PI_Retcode addLengthItem(int id, DataTypeCodeEnum type, const void* value, int32_t length);

  uint32_t m_currentOffset;  // of the current item in the data
};

// The typed writers of option ids E over either form.
template <class E, class Base>
class OptionWriters : public Base {
 public:
  OptionWriters() {}
  explicit OptionWriters(const Part& part) : Base(part) {}

  PI_Retcode addIntOption(E option, int32_t data) { return this->addItem(option, TypeCode_INT, &data, 4); }
  PI_Retcode addBigIntOption(E option, int64_t data) { return this->addItem(option, TypeCode_BIGINT, &data, 8); }
  PI_Retcode addDoubleOption(E option, double data) { return this->addItem(option, TypeCode_DOUBLE, &data, 8); }
  PI_Retcode addBoolOption(E option, bool data) {
    uint8_t b = data ? 1 : 0;
    return this->addItem(option, TypeCode_BOOLEAN, &b, 1);
  }
  PI_Retcode addStringOption(E option, const char* data, int32_t dataLen) {
    return this->addLengthItem(option, TypeCode_STRING, data, dataLen);
  }
  PI_Retcode addBinaryOption(E option, const char* data, int32_t dataLen) {
    return this->addLengthItem(option, TypeCode_BSTRING, data, dataLen);
  }
  PI_Retcode addBinaryOption(E option, const unsigned char* data, int32_t dataLen) {
    return this->addLengthItem(option, TypeCode_BSTRING, data, dataLen);
  }
  E getOptionName() const { return E(this->getOptionId()); }
};

// The item walk of a list of items.
class OptionsPartBase : public OptionItems {
 public:
  OptionsPartBase() : m_currentArg(1) {}
  explicit OptionsPartBase(const Part& part) : OptionItems(part), m_currentArg(1) {}

  // Back to the first item.
  void rewind() {
    m_currentOffset = 0;
    m_currentArg = 1;
  }
  // Steps over the current item: PI_OK on the next one, PI_NO_DATA_FOUND
  // after the last one or at a type-0 or malformed item, PI_NOT_OK at an
  // item of unknown type.
  PI_Retcode nextOption();

 protected:
  enum Search { Found, NotFound, UnknownType };
  // Rewinds and steps until the item with the id is current.
  Search search(int id);
  // The boolean value of the option; false when absent or too short.
  bool booleanOption(int id);
  // A string kind's value when the option is found (see
  // getOptionBinaryValue), else null and 0.
  const unsigned char* stringOption(int id, int16_t& datalength);
  // Writes and counts one item by write(); on failure the part is put back
  // as it was before (argument count and length).
  template <class Write>
  PI_Retcode addCounted(Write write);
  // Overwrites the 8-byte value of the BIGINT item with the id.
  PI_Retcode replaceBigInt(int id, int64_t value);

  int32_t m_currentArg;  // 1-based
};

template <class E>
class OptionsPart : public OptionWriters<E, OptionsPartBase> {
 public:
  OptionsPart() {}
  explicit OptionsPart(const Part& part) : OptionWriters<E, OptionsPartBase>(part) {}

  // Overwrites the value of a BIGINT item that is there (the profile's
  // times); PI_NO_DATA_FOUND when absent, PI_NOT_OK when the item is not a
  // whole BIGINT.
  PI_Retcode setBigIntOption(E option, int64_t value) { return this->replaceBigInt(option, value); }
  // Rewinds and steps to the option: PI_OK, PI_NO_DATA_FOUND, or PI_NOT_OK
  // when an item of unknown type ends the search.
  PI_Retcode findOption(E option) {
    OptionsPartBase::Search s = this->search(option);
    return s == OptionsPartBase::Found ? PI_OK : s == OptionsPartBase::NotFound ? PI_NO_DATA_FOUND : PI_NOT_OK;
  }
};

// Lines of option items: newLine writes a line's item count; the items
// follow. Readers start with rewind() on the first line.
class MultiLineOptionsPartBase : public OptionItems {
 public:
  MultiLineOptionsPartBase() : m_currentLine(0), m_optionsInLine(0), m_currentOptionCount(0), m_lineStart(0) {}
  explicit MultiLineOptionsPartBase(const Part& part)
      : OptionItems(part), m_currentLine(0), m_optionsInLine(0), m_currentOptionCount(0), m_lineStart(0) {}

  // Writes the line's 2-byte option count, raises the line counter and
  // sets the argument count to the lines started so far.
  PI_Retcode newLine(int16_t numberOfOptionsInLine);

  // Reader: the first line's first item is current; PI_NO_DATA_FOUND when
  // the part has no line.
  PI_Retcode rewind();
  // The next line (the rest of this one stepped over); PI_NO_DATA_FOUND
  // after the last line or when the line does not fit, PI_NOT_OK at an item
  // of unknown type.
  PI_Retcode nextLine();
  // The next item of the current line; as OptionsPartBase::nextOption.
  PI_Retcode nextOption();
  int getOptionsInLine() const { return m_optionsInLine; }
  int getCurrentLine() const { return m_currentLine; }

 protected:
  // The item with the id in the current line, from its first item.
  PI_Retcode findInLine(int id);
  // Reads the line count at offset and makes its first item current.
  PI_Retcode enterLine(uint64_t offset);

  int32_t m_currentLine;  // lines written, or 1-based line read
  int32_t m_optionsInLine;
  int32_t m_currentOptionCount;  // 1-based item of the line
  uint32_t m_lineStart;          // offset of the current line's first item
};

template <class E>
class MultiLineOptionsPart : public OptionWriters<E, MultiLineOptionsPartBase> {
 public:
  MultiLineOptionsPart() {}
  explicit MultiLineOptionsPart(const Part& part) : OptionWriters<E, MultiLineOptionsPartBase>(part) {}
  // The option in the current line.
  PI_Retcode findOption(E option) { return this->findInLine(option); }
};

// Byte order of the option items of a part (kinds 27, 29, 34, 38, 39, 42,
// 43, 44, 64, 67, 68, 69, 70) and of the topology part's lines. The header
// is native; each step stays inside m_BufferLength.
class OptionsPartSwapper {
 public:
  static void swapToNative(RawPart* rawPart) { swap(rawPart, true); }
  static void swapFromNative(RawPart* rawPart) { swap(rawPart, false); }
  static void swapLinesToNative(RawPart* rawPart) { swapLines(rawPart, true); }
  static void swapLinesFromNative(RawPart* rawPart) { swapLines(rawPart, false); }

 private:
  static void swap(RawPart* rawPart, bool toNative);
  static void swapLines(RawPart* rawPart, bool toNative);
};

// Part kind 42: the options exchanged at logon.
class ConnectOptionsPart : public OptionsPart<ConnectOptionsEnum> {
 public:
  ConnectOptionsPart() {}
  explicit ConnectOptionsPart(const Part& part) : OptionsPart<ConnectOptionsEnum>(part) {}

  // Options 26, 20 and 33 as BSTRING of the 32 bytes of the set; counted.
  PI_Retcode addColumnWiseResultSupport(const DataTypeCodeSet& typecodes) {
    return addTypeSet(ConnectOption_ColumnarResultSet, typecodes);
  }
  PI_Retcode addRowSlotImageParameterSupport(const DataTypeCodeSet& typecodes) {
    return addTypeSet(ConnectOption_RowSlotImageParameter, typecodes);
  }
  PI_Retcode addRowSlotImageResultSupport(const DataTypeCodeSet& typecodes) {
    return addTypeSet(ConnectOption_RowSlotImageResultSet, typecodes);
  }

  bool getBooleanOption(ConnectOptionsEnum option) { return booleanOption(option); }
  bool getCompleteArrayExecution() { return getBooleanOption(ConnectOption_CompleteArrayExecution); }
  bool getSupportsLargeBulkOperations() { return getBooleanOption(ConnectOption_SupportsLargeBulkOperations); }
  bool getMeruVarcharMode() { return getBooleanOption(ConnectOption_MeruVarcharMode); }
  bool getSelectForUpdateSupported() { return getBooleanOption(ConnectOption_SelectForUpdateSupported); }
  bool getSplitBatchCommands() { return getBooleanOption(ConnectOption_SplitBatchCommands); }
  bool getUseTransactionFlagsOnly() { return getBooleanOption(ConnectOption_UseTransactionFlagsOnly); }
  bool getIgnoreUnknownParts() { return getBooleanOption(ConnectOption_IgnoreUnknownParts); }
  bool getTableOutputParameterMetadatSupported() {
    return getBooleanOption(ConnectOption_TableOutputParameterMetadataSupport);
  }
  bool getItabParameterSupported() { return getBooleanOption(ConnectOption_ItabParameter); }
  bool getScrollableResultSetSupport() { return getBooleanOption(ConnectOption_ScrollableResultSet); }
  bool getClientInfoNullValueSupport() { return getBooleanOption(ConnectOption_ClientInfoNullValueSupported); }
  bool getNonTransactionalPrepareSupported() { return getBooleanOption(ConnectOption_NonTransactionalPrepare); }
  bool getFdaEnabled() { return getBooleanOption(ConnectOption_FdaEnabled); }
  bool getUpdateTopologyAnywhere() { return getBooleanOption(ConnectOption_UpdateTopologyAnwhere); }
  bool getImplicitLobStreamingSupport() { return getBooleanOption(ConnectOption_ImplicitLobStreaming); }
  bool getCachedViewProperty() { return getBooleanOption(ConnectOption_CachedViewProperty); }

  // The INT value (0 when the item is too short) and PI_OK;
  // PI_NO_DATA_FOUND when absent; PI_NOT_OK when an item of unknown type
  // ends the search.
  PI_Retcode getConnectionID(int32_t& connID) { return intOption(ConnectOption_ConnectionID, connID); }
  PI_Retcode getAssociatedConnectionID(int32_t& connID) {
    return intOption(ConnectOption_AssociatedConnectionID, connID);
  }
  // The INT values, 0 when absent.
  int32_t getClientDistributionMode() { return intOrDefault(ConnectOption_ClientDistributionMode, 0); }
  int32_t getEngineDataFormat() { return intOrDefault(ConnectOption_EngineDataFormatVersion, 0); }
  // Little-endian when absent.
  int32_t getEndiannes() { return intOrDefault(ConnectOption_Endianness, Endianness_LittleEndian); }
  // Option 23 when present and not 0, else option 12, else 0.
  int32_t getDataFormat();
  const char* getClientLocale(int16_t& datalength) {
    return reinterpret_cast<const char*>(stringOption(ConnectOption_ClientLocale, datalength));
  }
  const char* getOSUser(int16_t& datalength) {
    return reinterpret_cast<const char*>(stringOption(ConnectOption_OSUser, datalength));
  }
  // When found: the set cleared and min(length, 32) bytes of the value
  // copied in (none for a length that is not positive or runs past the
  // data); true. False and the set unchanged when absent.
  bool getColumnWiseResultSetSupport(DataTypeCodeSet& typecodes) {
    return typeSet(ConnectOption_ColumnarResultSet, typecodes);
  }
  bool getRowSlotImageParameterSupport(DataTypeCodeSet& typecodes) {
    return typeSet(ConnectOption_RowSlotImageParameter, typecodes);
  }
  bool getRowSlotImageResultSupport(DataTypeCodeSet& typecodes) {
    return typeSet(ConnectOption_RowSlotImageResultSet, typecodes);
  }

  // The data format both sides use: 4, 5 and 6 as asked; 7 and above the
  // smaller of the two; anything else 1.
  static int matchDataFormatVersion(int maxSupportedEngineFormat, int clientDataFormat);

 private:
  PI_Retcode addTypeSet(ConnectOptionsEnum option, const DataTypeCodeSet& typecodes);
  PI_Retcode intOption(ConnectOptionsEnum option, int32_t& value);
  int32_t intOrDefault(ConnectOptionsEnum option, int32_t absent);
  bool typeSet(ConnectOptionsEnum option, DataTypeCodeSet& typecodes);
};

// Part kind 29.
class ClientContextPart : public OptionsPart<ClientContextOptionsEnum> {
 public:
  ClientContextPart() {}
  explicit ClientContextPart(const Part& part) : OptionsPart<ClientContextOptionsEnum>(part) {}
  // Options 1, 2, 3 as STRING of the zero-terminated texts, each counted.
  PI_Retcode addClientContext(const char* clientVersion, const char* clientType, const char* clientApplicationProgram);
};

// Part kind 34.
class SessionContextPart : public OptionsPart<SessionContextEnum> {
 public:
  SessionContextPart() {}
  explicit SessionContextPart(const Part& part) : OptionsPart<SessionContextEnum>(part) {}
  // Options 1 INT, 2 STRING, 3 INT, 4 INT, 5 STRING, 6 INT, each counted;
  // the first failing write's code.
  PI_Retcode addPrimarySessionInfo(int32_t primaryConnectionID, const char* primaryHostName,
                                   int32_t primaryHostNameLength, int32_t primaryPortNumber, int32_t anchorConnectionID,
                                   const char* anchorHostName, int32_t anchorHostNameLength, int32_t anchorPortNumber);
};

// Part kind 39.
class StatementContextPart : public OptionsPart<StatementContextEnum> {
 public:
  StatementContextPart() {}
  explicit StatementContextPart(const Part& part) : OptionsPart<StatementContextEnum>(part) {}
};

// Part kind 38.
class ProfilePart : public OptionsPart<ProfileElementEnum> {
 public:
  ProfilePart() {}
  explicit ProfilePart(const Part& part) : OptionsPart<ProfileElementEnum>(part) {}
};

// Part kind 44.
class FetchOptionsPart : public OptionsPart<FetchOptionsEnum> {
 public:
  FetchOptionsPart() {}
  explicit FetchOptionsPart(const Part& part) : OptionsPart<FetchOptionsEnum>(part) {}
  // The BIGINT of option 1 (0 when too short): PI_OK, PI_NO_DATA_FOUND
  // when absent, PI_NOT_OK when an item of unknown type ends the search.
  PI_Retcode getFetchPosition(int64_t& offset);
  // Writes option 1 as BIGINT and counts it.
  PI_Retcode setFetchPosition(int64_t offset);
};

// Part kind 69.
class ResultSetOptionPart : public OptionsPart<ResultSetOptionEnum> {
 public:
  ResultSetOptionPart() {}
  explicit ResultSetOptionPart(const Part& part) : OptionsPart<ResultSetOptionEnum>(part) {}
  // Both options as BIGINT, each counted; when either does not fit the part
  // is put back as before and PI_BUFFER_FULL returned.
  PI_Retcode setResultSetOption(uint32_t maxAge, int64_t lastRefreshTimestamp);
  // PI_OK with the value (0 when too short); PI_NO_DATA_FOUND with 0.
  PI_Retcode getMaxAge(uint32_t& maxAge);
  PI_Retcode getLastRefreshTimestamp(int64_t& lastRefreshTimestamp);
};

// Part kind 27.
class CommandInfoPart : public OptionsPart<CommandInfoEnum> {
 public:
  CommandInfoPart() {}
  explicit CommandInfoPart(const Part& part) : OptionsPart<CommandInfoEnum>(part) {}
  // Option 1 INT lineNo, then option 2 STRING source; each counted.
  PI_Retcode addCommandInfo(const char* source, int32_t sourcLen, int32_t lineNo);
  // Both items, in any order: PI_OK when both were found, PI_NO_DATA_FOUND
  // otherwise, PI_NOT_OK when an item of unknown type ends a search.
  PI_Retcode getCommandInfo(const char*& source, int16_t& sourcLen, int32_t& lineNo);
};

// Part kind 67.
class DBConnectInfoPart : public OptionsPart<DBConnectInfoEnum> {
 public:
  DBConnectInfoPart() {}
  explicit DBConnectInfoPart(const Part& part) : OptionsPart<DBConnectInfoEnum>(part) {}
  // Each writes one counted item; PI_NOT_OK for a negative length.
  PI_Retcode addDatabaseName(const char* dbname, int32_t dbnameLen);
  PI_Retcode addHost(const char* host, int32_t hostLen);
  PI_Retcode addPort(int32_t port);
  PI_Retcode addOnCorrectDatabase(bool onCorrectDatabase);
};

// Part kind 64: every flag a BOOLEAN, false when absent.
class TransactionFlagPart : public OptionsPart<TransactionFlagEnum> {
 public:
  TransactionFlagPart() {}
  explicit TransactionFlagPart(const Part& part) : OptionsPart<TransactionFlagEnum>(part) {}
  bool isRolledBack() { return booleanOption(TransactionFlag_RolledBack); }
  bool isCommitted() { return booleanOption(TransactionFlag_Committed); }
  bool isWriteTransactionStarted() { return booleanOption(TransactionFlag_WriteTransactionStarted); }
  bool isNoWriteTransactionStarted() { return booleanOption(TransactionFlag_NoWriteTransactionStarted); }
  bool isSessionClosingTransactionErrror() { return booleanOption(TransactionFlag_SessionClosingTransactionErrror); }
  // True when the part holds DDLCommitModeChanged, whose value goes to
  // ddlcommit; otherwise ddlcommit is not written.
  bool getDDLAutoCommit(bool& ddlcommit);
};

// Part kind 15: one line per host.
class TopologyInformationPart : public MultiLineOptionsPart<TopologyInformationEnum> {
 public:
  TopologyInformationPart() {}
  explicit TopologyInformationPart(const Part& part) : MultiLineOptionsPart<TopologyInformationEnum>(part) {}

  // One line: the option count 6 + one for each flag set, then VolumeID
  // INT, HostName STRING, HostPortNumber INT, TenantName STRING,
  // LoadFactor DOUBLE, IsMaster, IsStandby and IsCurrentSession BOOLEAN
  // true (each only when set), ServiceType INT. The argument count is the
  // number of lines in the part, whatever this view wrote before. Returns
  // the first failing write's code; the part is then put back as it was,
  // so no line announces items it does not hold.
  PI_Retcode addHostInfo(int32_t volumeID, const char* hostName, int32_t hostNameLength, int32_t portNumber,
                         const char* tenantName, int32_t tenantNameLength, double Loadfactor, bool isMaster,
                         bool isStandby, bool isCurrentSession, ServiceType serviceType);
};

}  // namespace Protocol
}  // namespace Communication

#endif
