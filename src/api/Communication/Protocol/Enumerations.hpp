// The wire protocol's result codes, enumerations and constants, shared by
// the segment, part and option code and by everything that writes or reads
// packets. Values are fixed by the protocol; names spell as the protocol
// has them, including its old `sp1`/`csp1` names for values the client never
// sends. The enumerations of wire values have the fixed type int, so that
// any byte a peer sends is a valid value of them (the readers and the trace
// name unknown values, they never assume a known one).
#ifndef API_COMMUNICATION_PROTOCOL_ENUMERATIONS_HPP
#define API_COMMUNICATION_PROTOCOL_ENUMERATIONS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Communication {
namespace Protocol {

// Result of every protocol operation; nothing in the protocol layer raises.
enum PI_Retcode {
  PI_OK = 0,
  PI_NOT_OK = 1,          // no segment, no part, or a structure that does not fit
  PI_BUFFER_FULL = 2,     // no room in the packet or part
  PI_NO_DATA_FOUND = 100  // iteration ended, item absent
};

// Limits of the protocol.
constexpr int BIG_ARGUMENT_COUNT_INDICATOR = -1;
constexpr int NUMBEROFPARTS_MAX = 32767;
constexpr int NUMBEROFSEGMENTS_MAX = 32767;
constexpr uint32_t PACKETLENGTH_MAX = 0x7FFFFFFF;
constexpr uint32_t DATALENGTH_MAX = 0x7FFFFFFF;
constexpr int DATA_LENGTH_NULL_VALUE = -1;

// An enumeration held in a fixed-width storage type, as it is on the wire;
// the stored value may be outside the enumeration (a peer's bytes).
template <class E, int Max, class Storage = unsigned char>
class EnumContainer {
 public:
  EnumContainer() : m_Value(0) {}
  EnumContainer(E e) : m_Value(Storage(e)) {}  // NOLINT: converts like the enumeration
  static EnumContainer fromStorage(Storage s) {
    EnumContainer c;
    c.m_Value = s;
    return c;
  }
  E get() const { return E(m_Value); }
  operator E() const { return get(); }
  Storage raw() const { return m_Value; }
  bool isValid() const { return int(m_Value) >= 0 && int(m_Value) <= Max; }

 private:
  Storage m_Value;
};

// A set over the enumeration values Min..Max, one bit each: value v at bit
// (v - Min) % 8 of byte (v - Min) / 8.
template <class E, int Max, int Min = 0>
class SetContainer {
 public:
  enum : size_t { Size = size_t(Max - Min) / 8 + 1 };
  SetContainer() { clear(); }
  void clear() { std::memset(m_Bits, 0, Size); }
  SetContainer& insert(E e) {
    if (inRange(e)) m_Bits[index(e) / 8] |= uint8_t(1u << (index(e) % 8));
    return *this;
  }
  SetContainer& erase(E e) {
    if (inRange(e)) m_Bits[index(e) / 8] &= uint8_t(~(1u << (index(e) % 8)));
    return *this;
  }
  bool contains(E e) const { return inRange(e) && (m_Bits[index(e) / 8] >> (index(e) % 8) & 1) != 0; }
  const unsigned char* data() const { return m_Bits; }
  unsigned char* data() { return m_Bits; }
  bool operator==(const SetContainer& o) const { return std::memcmp(m_Bits, o.m_Bits, Size) == 0; }
  bool operator!=(const SetContainer& o) const { return !(*this == o); }

 private:
  static bool inRange(E e) { return int(e) >= Min && int(e) <= Max; }
  static unsigned index(E e) { return unsigned(int(e) - Min); }
  unsigned char m_Bits[Size];
};

// Segment header fields.
enum SegmentKindEnum : int {
  sp1sk_nil = 0,
  sp1sk_cmd = 1,     // request
  sp1sk_return = 2,  // reply
  sp1sk_proccall = 3,
  sp1sk_procreply = 4,
  SegmentKind_Error = 5,  // reply that carries an error part
  sp1sk_last_segment_kind = 6
};
typedef EnumContainer<SegmentKindEnum, sp1sk_last_segment_kind> SegmentKind;

enum CommandOptionEnum : int {
  sp1co_selfetch_off = 0,
  CommandOption_RESERVED_DO_NOT_USE_WAS_SCROLL_INSENSITIVE = 1,
  sp1co_no_resultset_close_needed = 2,
  CommandOption_HOLD_CURSORS_OVER_COMMIT = 3,
  CommandOption_EXECUTE_LOCALLY = 4,
  CommandOption_SCROLL_INSENSITIVE = 5,
  sp1co_not_used5 = 6,
  sp1co_not_used6 = 7
};

enum ReplySegmentOptionsEnum : int {
  ReplySegmentOption_READ_TRANSACTION = 0,
  ReplySegmentOption_not_used1 = 1,
  ReplySegmentOption_not_used2 = 2,
  ReplySegmentOption_not_used3 = 3,
  ReplySegmentOption_not_used4 = 4,
  ReplySegmentOption_not_used5 = 5,
  ReplySegmentOption_not_used6 = 6,
  ReplySegmentOption_not_used7 = 7
};

enum PacketOptionEnum : int {
  PacketOption_followUpPacket = 0,
  PacketOption_not_used1 = 1,
  PacketOption_not_used2 = 2,
  PacketOption_not_used3 = 3,
  PacketOption_not_used4 = 4,
  PacketOption_not_used5 = 5,
  PacketOption_not_used6 = 6,
  PacketOption_not_used7 = 7
};

// Argument of the request segment's initialisation; not on the wire.
enum SQLModeEnum : int {
  sp1sm_nil = 0,
  sp1sm_session_sqlmode = 1,
  sp1sm_internal = 2,
  sp1sm_ansi = 3,
  sp1sm_db2 = 4,
  sp1sm_oracle = 5
};

// One byte on the wire; the sp1m_ values are bounds and fillers.
enum MessageTypeEnum : int {
  MessageType_Nil = 0,
  sp1m_cmd_lower_bound = 1,
  MessageType_ExecuteDirect = 2,
  MessageType_Prepare = 3,
  MessageType_MERUStream = 4,
  MessageType_XA_Start = 5,
  MessageType_XA_Join = 6,
  MessageType_XA_Commit = 7,
  MessageType_XA_Rollback = 8,
  MessageType_ExecQidNextItab = 9,
  sp1m_cfill5 = 10,
  sp1m_cmd_upper_bound = 11,
  sp1m_no_cmd_lower_bound = 12,
  MessageType_Execute = 13,
  sp1m_ncfill0 = 14,
  sp1m_putval = 15,
  MessageType_ReadLOB = 16,
  MessageType_WriteLOB = 17,
  MessageType_FindLOB = 18,
  sp1m_ncfill1 = 19,
  sp1m_ncfill2 = 20,
  sp1m_ncfill3 = 21,
  sp1m_ncfill4 = 22,
  sp1m_ncfill5 = 23,
  sp1m_no_cmd_upper_bound = 24,
  MessageType_Ping = 25,
  sp1m_util_lower_bound = 26,
  sp1m_utility = 27,
  sp1m_incopy = 28,
  sp1m_page_transport = 29,
  sp1m_outcopy = 30,
  sp1m_diag_outcopy = 31,
  sp1m_ufill3 = 32,
  sp1m_ufill4 = 33,
  sp1m_ufill5 = 34,
  sp1m_ufill6 = 35,
  sp1m_ufill7 = 36,
  sp1m_util_upper_bound = 37,
  sp1m_specials_lower_bound = 38,
  sp1m_switch = 39,
  sp1m_switchlimit = 40,
  sp1m_buflength = 41,
  sp1m_minbuf = 42,
  sp1m_maxbuf = 43,
  sp1m_state_utility = 44,
  sp1m_get_challenge = 45,
  sp1m_sfill3 = 46,
  sp1m_sfill4 = 47,
  sp1m_sfill5 = 48,
  sp1m_specials_upper_bound = 49,
  sp1m_wait_for_event = 50,
  sp1m_procserv_lower_bound = 51,
  sp1m_procserv_call = 52,
  sp1m_procserv_reply = 53,
  sp1m_procserv_fill1 = 54,
  sp1m_procserv_fill2 = 55,
  sp1m_procserv_fill3 = 56,
  sp1m_procserv_fill4 = 57,
  sp1m_procserv_fill5 = 58,
  sp1m_procserv_upper_bound = 59,
  sp1m_dataagent_lower_bound = 60,
  sp1m_dataagent_command = 61,
  sp1m_dataagent_execute = 62,
  sp1m_dataagent_parse = 63,
  sp1m_dataagent_upper_bound = 64,
  MessageType_Authenticate = 65,
  MessageType_Connect = 66,
  MessageType_Commit = 67,
  MessageType_Rollback = 68,
  MessageType_CloseResultSet = 69,
  MessageType_DropStatementID = 70,
  MessageType_FetchNext = 71,
  MessageType_FetchAbsolute = 72,
  MessageType_FetchRelative = 73,
  MessageType_FetchFirst = 74,
  MessageType_FetchLast = 75,
  MessageType_FetchLastWithRowNo = 76,
  MessageType_Disconnect = 77,
  MessageType_ExecuteItab = 78,
  MessageType_FetchNextItab = 79,
  MessageType_InsertNextItab = 80,
  MessageType_BatchPrepare = 81,
  MessageType_DBConnectInfo = 82,
  MessageType_XOpen_XAStart = 83,
  MessageType_XOpen_XAEnd = 84,
  MessageType_XOpen_XAPrepare = 85,
  MessageType_XOpen_XACommit = 86,
  MessageType_XOpen_XARollback = 87,
  MessageType_XOpen_XARecover = 88,
  MessageType_XOpen_XAForget = 89,
  MessageType_Last = 90
};
typedef EnumContainer<MessageTypeEnum, MessageType_Last> MessageType;

// Two bytes in the reply segment header.
enum FunctionCodeEnum : int {
  FunctionCode_Nil = 0,
  FunctionCode_DDL = 1,
  FunctionCode_Insert = 2,
  FunctionCode_Update = 3,
  FunctionCode_Delete = 4,
  FunctionCode_Select = 5,
  FunctionCode_SelectForUpdate = 6,
  FunctionCode_Explain = 7,
  FunctionCode_DBProcedureCall = 8,
  FunctionCode_DBProcedureCallWithResultSet = 9,
  FunctionCode_Fetch = 10,
  FunctionCode_Commit = 11,
  FunctionCode_Rollback = 12,
  FunctionCode_Savepoint = 13,
  FunctionCode_Connect = 14,
  FunctionCode_WriteLOB = 15,
  FunctionCode_ReadLOB = 16,
  FunctionCode_Ping = 17,
  FunctionCode_Disconnect = 18,
  FunctionCode_CloseCursor = 19,
  FunctionCode_FindLOB = 20,
  FunctionCode_MERUStream = 21,
  FunctionCode_XAStart = 22,
  FunctionCode_XAJoin = 23,
  FunctionCode_ItabWrite = 24,
  FunctionCode_XOpen_XAControl = 25,
  FunctionCode_XOpen_XAPrepare = 26,
  FunctionCode_XOpen_XARecover = 27,
  FunctionCode_Last = 28
};

// One byte in the part header; the sp1pk_ kinds are neither written nor
// read here. 52 and 54 are unassigned.
enum PartKindEnum : int {
  sp1pk_nil = 0,
  sp1pk_appl_parameter_description = 1,
  sp1pk_columnnames = 2,
  PartKind_Command = 3,
  sp1pk_conv_tables_returned = 4,
  PartKind_ResultSet = 5,
  PartKind_Error = 6,
  sp1pk_getinfo = 7,
  sp1pk_modulname = 8,
  PartKind_ColumnResultSet = 9,
  PartKind_StatementID = 10,
  PartKind_TransactionID = 11,
  PartKind_RowsAffected = 12,
  PartKind_ResultSetID = 13,
  PartKind_ResultSetMetadata_Old_DoNotUse = 14,
  PartKind_TopologyInformation = 15,
  PartKind_TableLocation = 16,
  PartKind_ReadLOBRequest = 17,
  PartKind_ReadLOBReply = 18,
  sp1pk_tablename = 19,
  sp1pk_session_info_returned = 20,
  sp1pk_output_cols_no_parameter = 21,
  sp1pk_key = 22,
  sp1pk_serial = 23,
  PartKind_Itab_Parameter = 24,
  PartKind_MERU_IStream = 25,
  PartKind_MERU_OStream = 26,
  PartKind_CommandInfo = 27,
  PartKind_WriteLOBRequest = 28,
  PartKind_ClientContext = 29,
  PartKind_WriteLOBReply = 30,
  sp1pk_message_list = 31,
  PartKind_Parameters = 32,
  PartKind_Authentication = 33,
  PartKind_SessionContext = 34,
  PartKind_ClientID = 35,
  sp1pk_outputcolumndescription = 36,
  sp1pk_dataagent_command = 37,
  PartKind_Profile = 38,
  PartKind_StatementContext = 39,
  PartKind_PartitionInformation = 40,
  PartKind_OutputParameters = 41,
  PartKind_ConnectOptions = 42,
  PartKind_CommitOptions = 43,
  PartKind_FetchOptions = 44,
  PartKind_FetchSize = 45,
  PartKind_ParameterMetaData_Old_DoNotUse = 46,
  PartKind_ParameterMetaData = 47,
  PartKind_ResultSetMetadata = 48,
  PartKind_FindLOBRequest = 49,
  PartKind_FindLOBReply = 50,
  PartKind_Itab_SHM = 51,
  PartKind_Itab_ChunkMetadata = 53,
  PartKind_Itab_Metadata = 55,
  PartKind_Itab_ResultChunk = 56,
  PartKind_ClientInfo = 57,
  PartKind_StreamData = 58,
  PartKind_OStream_Result = 59,
  PartKind_Fda_Request_Metadata = 60,
  PartKind_Fda_Reply_Metadata = 61,
  PartKind_Batch_Prepare = 62,
  PartKind_Batch_Execute = 63,
  PartKind_TransactionFlags = 64,
  PartKind_RowSlotImageParamMetaData = 65,
  PartKind_RowSlotImageResultSet = 66,
  PartKind_DBConnectInfo = 67,
  PartKind_LOBFlags = 68,
  PartKind_ResultSetOption = 69,
  PartKind_XOpen_XATransactionInfo = 70,
  sp1pk_last_part_kind = 70
};
typedef EnumContainer<PartKindEnum, sp1pk_last_part_kind> PartKind;

enum PartAttributesEnum : int {
  PartAttr_LastPacket = 0,  // all rows fetched
  PartAttr_NextPacket = 1,
  PartAttr_FirstPacket = 2,
  PartAttr_Row_not_found = 3,
  PartAttr_ResultSetClosed = 4,
  sp1pa_fill5 = 5,
  sp1pa_fill6 = 6,
  sp1pa_fill7 = 7
};

// One byte wherever it is stored. The _NULL codes mark a nullable value:
// the plain code + 128, but for ALPHANUM and SHORTTEXT.
enum DataTypeCodeEnum : int {
  TypeCode_NULL = 0,
  TypeCode_TINYINT = 1,
  TypeCode_SMALLINT = 2,
  TypeCode_INT = 3,
  TypeCode_BIGINT = 4,
  TypeCode_DECIMAL = 5,
  TypeCode_REAL = 6,
  TypeCode_DOUBLE = 7,
  TypeCode_CHAR = 8,
  TypeCode_VARCHAR1 = 9,
  TypeCode_NCHAR = 10,
  TypeCode_NVARCHAR = 11,
  TypeCode_BINARY = 12,
  TypeCode_VARBINARY = 13,
  TypeCode_DATE = 14,
  TypeCode_TIME = 15,
  TypeCode_TIMESTAMP = 16,
  TypeCode_TIME_TZ = 17,
  TypeCode_TIME_LTZ = 18,
  TypeCode_TIMESTAMP_TZ = 19,
  TypeCode_TIMESTAMP_LTZ = 20,
  TypeCode_INTERVAL_YM = 21,
  TypeCode_INTERVAL_DS = 22,
  TypeCode_ROWID = 23,
  TypeCode_UROWID = 24,
  TypeCode_CLOB = 25,
  TypeCode_NCLOB = 26,
  TypeCode_BLOB = 27,
  TypeCode_BOOLEAN = 28,
  TypeCode_STRING = 29,
  TypeCode_NSTRING = 30,
  TypeCode_LOCATOR = 31,
  TypeCode_NLOCATOR = 32,
  TypeCode_BSTRING = 33,
  TypeCode_DECIMAL_DIGIT_ARRAY = 34,
  TypeCode_VARCHAR2 = 35,
  TypeCode_TABLE = 45,
  TypeCode_MERUSTREAM = 48,
  TypeCode_MERUSTRUCT = 49,
  TypeCode_ARRAY = 50,
  TypeCode_TEXT = 51,
  TypeCode_SHORTTEXT = 52,
  TypeCode_BINTEXT = 53,
  TypeCode_ALPHANUM = 55,
  TypeCode_LONGDATE = 61,
  TypeCode_SECONDDATE = 62,
  TypeCode_DAYDATE = 63,
  TypeCode_SECONDTIME = 64,
  TypeCode_CLOCATOR = 70,
  TypeCode_BLOB_DISK_RESERVED = 71,
  TypeCode_CLOB_DISK_RESERVED = 72,
  TypeCode_NCLOB_DISK_RESERVE = 73,
  TypeCode_ST_GEOMETRY = 74,
  TypeCode_ST_POINT = 75,
  TypeCode_FIXED16 = 76,
  TypeCode_MERU_ITAB = 77,
  TypeCode_RECORD_ROW_STORE = 78,
  TypeCode_RECORD_COLUMN_STORE = 79,
  TypeCode_NULL_NULL = 128,
  TypeCode_TINYINT_NULL = 129,
  TypeCode_SMALLINT_NULL = 130,
  TypeCode_INT_NULL = 131,
  TypeCode_BIGINT_NULL = 132,
  TypeCode_DECIMAL_NULL = 133,
  TypeCode_REAL_NULL = 134,
  TypeCode_DOUBLE_NULL = 135,
  TypeCode_CHAR_NULL = 136,
  TypeCode_VARCHAR1_NULL = 137,
  TypeCode_NCHAR_NULL = 138,
  TypeCode_NVARCHAR_NULL = 139,
  TypeCode_BINARY_NULL = 140,
  TypeCode_VARBINARY_NULL = 141,
  TypeCode_DATE_NULL = 142,
  TypeCode_TIME_NULL = 143,
  TypeCode_TIMESTAMP_NULL = 144,
  TypeCode_TIME_TZ_NULL = 145,
  TypeCode_TIME_LTZ_NULL = 146,
  TypeCode_TIMESTAMP_TZ_NULL = 147,
  TypeCode_TIMESTAMP_LTZ_NULL = 148,
  TypeCode_INTERVAL_YM_NULL = 149,
  TypeCode_INTERVAL_DS_NULL = 150,
  TypeCode_ROWID_NULL = 151,
  TypeCode_UROWID_NULL = 152,
  TypeCode_CLOB_NULL = 153,
  TypeCode_NCLOB_NULL = 154,
  TypeCode_BLOB_NULL = 155,
  TypeCode_BOOLEAN_NULL = 156,
  TypeCode_STRING_NULL = 157,
  TypeCode_NSTRING_NULL = 158,
  TypeCode_LOCATOR_NULL = 159,
  TypeCode_NLOCATOR_NULL = 160,
  TypeCode_BSTRING_NULL = 161,
  TypeCode_DECIMAL_DIGIT_ARRAY_NULL = 162,
  TypeCode_VARCHAR2_NULL = 163,
  TypeCode_MERUSTREAM_NULL = 176,
  TypeCode_MERUSTRUCT_NULL = 177,
  TypeCode_TEXT_NULL = 179,
  TypeCode_LONGDATE_NULL = 189,
  TypeCode_SECONDDATE_NULL = 190,
  TypeCode_DAYDATE_NULL = 191,
  TypeCode_SECONDTIME_NULL = 192,
  TypeCode_ALPHANUM_NULL = 193,
  TypeCode_SHORTTEXT_NULL = 194,
  TypeCode_MAX = 255
};
// The connect options' type sets: 32 bytes.
typedef SetContainer<DataTypeCodeEnum, 255, 0> DataTypeCodeSet;
static_assert(sizeof(DataTypeCodeSet) == 32, "a type set is 32 bytes");

// First byte of a variable-length field.
enum DataLengthIndicator : int {
  DataLengthIndicator_Max1ByteLength = 245,
  DataLengthIndicator_2ByteLength = 246,
  DataLengthIndicator_4ByteLength = 247,
  DataLengthIndicator_DefaultValue = 254,  // neither written nor accepted
  DataLengthIndicator_NullValue = 255
};

// Error records.
enum ErrorLevelEnum : int { ErrorLevel_Warning = 0, ErrorLevel_Error = 1, ErrorLevel_FatalError = 2 };

// Special counts of a rows-affected part.
constexpr int32_t UPDATE_COUNT_SUCCESS_NO_INFO = -2;
constexpr int32_t UPDATE_COUNT_EXECUTION_FAILED = -3;

// LOB descriptors: bits of the options byte.
enum LOBOptionsTypeEnum : int {
  LOBOptions_NullIndicator = 0,
  LOBOptions_DataIncluded = 1,
  LOBOptions_Last_Data = 2,
  LOBOptions_not_used3 = 3,
  LOBOptions_not_used4 = 4,
  LOBOptions_not_used5 = 5,
  LOBOptions_not_used6 = 6,
  LOBOptions_not_used7 = 7
};
enum LOBSourceTypeEnum : int { LOBSourceType_BLOB = 1, LOBSourceType_CLOB = 2, LOBSourceType_NCLOB = 3 };
constexpr size_t RawExecuteLOBDescriptorSize = 32;
constexpr size_t RawReadLOBReplyDescriptorSize = 16;

// Partition information.
enum PartitionMethodEnum : int {
  PartitionMethod_None = 0,
  PartitionMethod_RoundRobin = 1,
  PartitionMethod_Hash = 2,
  PartitionMethod_Range = 3
};

}  // namespace Protocol
}  // namespace Communication

#endif
