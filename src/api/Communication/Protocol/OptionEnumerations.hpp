// The option ids of the option parts (one enumeration per part kind) and
// the value enumerations used inside options. The value type that the
// client reads or writes for an option is noted beside it where the
// protocol fixes it.
#ifndef API_COMMUNICATION_PROTOCOL_OPTIONENUMERATIONS_HPP
#define API_COMMUNICATION_PROTOCOL_OPTIONENUMERATIONS_HPP

namespace Communication {
namespace Protocol {

// Part kind 42.
enum ConnectOptionsEnum : int {
  ConnectOption_ConnectionID = 1,                 // INT
  ConnectOption_CompleteArrayExecution = 2,       // BOOLEAN
  ConnectOption_ClientLocale = 3,                 // STRING
  ConnectOption_SupportsLargeBulkOperations = 4,  // BOOLEAN
  ConnectOption_DistributionEnabled = 5,
  ConnectOption_PrimaryConnectionId = 6,
  ConnectOption_PrimaryConnectionHost = 7,
  ConnectOption_PrimaryConnectionPort = 8,
  ConnectOption_CompleteDatatypeSupport = 9,
  ConnectOption_LargeNumberOfParametersSupport = 10,
  ConnectOption_SystemID = 11,
  ConnectOption_DataFormatVersion = 12,         // INT
  ConnectOption_MeruVarcharMode = 13,           // BOOLEAN
  ConnectOption_SelectForUpdateSupported = 14,  // BOOLEAN
  ConnectOption_ClientDistributionMode = 15,    // INT
  ConnectOption_EngineDataFormatVersion = 16,   // INT
  ConnectOption_DistributionProtocolVersion = 17,
  ConnectOption_SplitBatchCommands = 18,                   // BOOLEAN
  ConnectOption_UseTransactionFlagsOnly = 19,              // BOOLEAN
  ConnectOption_RowSlotImageParameter = 20,                // BSTRING(32)
  ConnectOption_IgnoreUnknownParts = 21,                   // BOOLEAN
  ConnectOption_TableOutputParameterMetadataSupport = 22,  // BOOLEAN
  ConnectOption_DataFormatVersion2 = 23,                   // INT
  ConnectOption_ItabParameter = 24,                        // BOOLEAN
  ConnectOption_DescribeTableOutputParameter = 25,
  ConnectOption_ColumnarResultSet = 26,             // BSTRING(32)
  ConnectOption_ScrollableResultSet = 27,           // BOOLEAN
  ConnectOption_ClientInfoNullValueSupported = 28,  // BOOLEAN
  ConnectOption_AssociatedConnectionID = 29,        // INT
  ConnectOption_NonTransactionalPrepare = 30,       // BOOLEAN
  ConnectOption_FdaEnabled = 31,                    // BOOLEAN
  ConnectOption_OSUser = 32,                        // STRING
  ConnectOption_RowSlotImageResultSet = 33,         // BSTRING(32)
  ConnectOption_Endianness = 34,                    // INT
  ConnectOption_UpdateTopologyAnwhere = 35,         // BOOLEAN
  ConnectOption_EnableArrayType = 36,
  ConnectOption_ImplicitLobStreaming = 37,  // BOOLEAN
  ConnectOption_CachedViewProperty = 38,    // BOOLEAN
  ConnectOption_XOpenXAProtocolSupported = 39,
  ConnectOption_Last = 40
};

// Part kind 29; all STRING.
enum ClientContextOptionsEnum : int {
  ClientContextOption_ClientVersion = 1,
  ClientContextOption_ClientType = 2,
  ClientContextOption_ClientApplicationProgramm = 3,
  ClientContextOption_Last = 4
};

// Part kind 34.
enum SessionContextEnum : int {
  SessionContext_PrimaryConnectionID = 1,    // INT
  SessionContext_PrimaryHostName = 2,        // STRING
  SessionContext_PrimaryHostPortNumber = 3,  // INT
  SessionContext_AnchorConnectionID = 4,     // INT
  SessionContext_AnchorHostName = 5,         // STRING
  SessionContext_AnchorHostPortNumber = 6,   // INT
  SessionContext_Last = 7
};

// Part kind 39.
enum StatementContextEnum : int {
  StatementContext_StatementSequenceInfo = 1,  // BSTRING
  StatementContext_ServerProcessingTime = 2,
  StatementContext_SchemaName = 3,
  StatementContext_Last = 4
};

// Part kind 38; both BIGINT.
enum ProfileElementEnum : int { ProfileElement_SendTime = 0, ProfileElement_ReceiveTime = 1, ProfileElement_Last = 2 };
constexpr long long PROFILE_SEND_TIME_UNKNOWN = -1;
constexpr long long PROFILE_RECEIVE_TIME_UNKNOWN = -1;

// Part kind 44.
enum FetchOptionsEnum : int { FetchOption_ResultSetPosition = 1, FetchOption_Last = 2 };  // BIGINT

// Part kind 69; both BIGINT.
enum ResultSetOptionEnum : int {
  ResultSetOption_MaxAge = 1,
  ResultSetOption_LastRefreshTimestamp = 2,
  ResultSetOption_Last = 3
};

// Part kind 27.
enum CommandInfoEnum : int { CommandInfo_LineNumber = 1, CommandInfo_SourceModul = 2, CommandInfo_Last = 3 };

// Part kind 67.
enum DBConnectInfoEnum : int {
  DBConnectInfo_DatabaseName = 1,       // STRING
  DBConnectInfo_Host = 2,               // STRING
  DBConnectInfo_Port = 3,               // INT
  DBConnectInfo_OnCorrectDatabase = 4,  // BOOLEAN
  DBConnectInfo_Last = 5
};

// Part kind 64; every flag is a BOOLEAN.
enum TransactionFlagEnum : int {
  TransactionFlag_RolledBack = 0,
  TransactionFlag_Committed = 1,
  TransactionFlag_NewIsolationLevel = 2,
  TransactionFlag_DDLCommitModeChanged = 3,
  TransactionFlag_WriteTransactionStarted = 4,
  TransactionFlag_NoWriteTransactionStarted = 5,
  TransactionFlag_SessionClosingTransactionErrror = 6,
  TransactionFlag_Last = 7
};

// Part kind 15, one line per host.
enum TopologyInformationEnum : int {
  TopologyInformation_HostName = 1,          // STRING
  TopologyInformation_HostPortNumber = 2,    // INT
  TopologyInformation_TenantName = 3,        // STRING
  TopologyInformation_LoadFactor = 4,        // DOUBLE
  TopologyInformation_VolumeID = 5,          // INT
  TopologyInformation_IsMaster = 6,          // BOOLEAN
  TopologyInformation_IsCurrentSession = 7,  // BOOLEAN
  TopologyInformation_ServiceType = 8,       // INT
  TopologyInformation_NetworkDomain_Deprecated = 9,
  TopologyInformation_IsStandby = 10,  // BOOLEAN
  TopologyInformation_AllIpAdresses_Deprecated = 11,
  TopologyInformation_AllHostNames_Deprecated = 12,
  TopologyInformation_Last = 13
};

// Value of TopologyInformation_ServiceType.
enum ServiceType : int {
  ServiceType_Other = 0,
  ServiceType_NameServer = 1,
  ServiceType_Preprocessor = 2,
  ServiceType_IndexServer = 3,
  ServiceType_StatisticsServer = 4,
  ServiceType_OlvexEngine = 5,
  ServiceType___reserved__6 = 6,
  ServiceType_CompileServer = 7,
  ServiceType_DPServer = 8,
  ServiceType_DIServer = 9,
  ServiceType_Last = 10
};

// Values inside connect options.
enum DataFormatVersionEnum : int {
  DataFormatVersion_Level0 = 0,
  DataFormatVersion_Level1 = 1,
  DataFormatVersion_Level2 = 2,
  DataFormatVersion_Level3 = 3,
  DataFormatVersion_Level4 = 4,
  DataFormatVersion_Level5 = 5,
  DataFormatVersion_Level6 = 6,
  DataFormatVersion_Level7 = 7,
  DataFormatVersion_Last = 8
};
enum DistributionMode : int {
  DistributionMode_Off = 0,
  DistributionMode_Connection = 1,
  DistributionMode_Statement = 2,
  DistributionMode_Statement_Connection = 3
};
enum EndiannessEnum : int { Endianness_BigEndian = 0, Endianness_LittleEndian = 1, Endianness_Last = 2 };

// The byte order of this process, as a packet announces it.
inline EndiannessEnum nativeEndianness() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return Endianness_LittleEndian;
#else
  return Endianness_BigEndian;
#endif
}

}  // namespace Protocol
}  // namespace Communication

#endif
