# The wire protocol: layouts and enumerations, segments, parts and their
# fields, option parts, error, identifier and LOB parts, metadata,
# partition and table-stream parts, byte-order conversion and the packet
# trace (paths relative to src/).
target_sources(client_runtime PRIVATE
  api/Communication/Protocol/ErrorPart.cpp
  api/Communication/Protocol/IdentifierParts.cpp
  api/Communication/Protocol/LOBParts.cpp
  api/Communication/Protocol/MetadataParts.cpp
  api/Communication/Protocol/OptionsPart.cpp
  api/Communication/Protocol/Part.cpp
  api/Communication/Protocol/PartSwap.cpp
  api/Communication/Protocol/PartitionParts.cpp
  api/Communication/Protocol/Segment.cpp
  api/Communication/Protocol/TableStreamParts.cpp
  api/Communication/Protocol/TracePacket.cpp
)
