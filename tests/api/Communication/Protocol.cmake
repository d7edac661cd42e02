# Tests of the wire protocol (paths relative to tests/). The golden packets,
# trace texts and parts beside them are written by the python3 scripts
# there.
target_sources(client_runtime_tests PRIVATE
  api/Communication/Protocol/GoldenPackets_test.cpp
  api/Communication/Protocol/MetadataParts_test.cpp
  api/Communication/Protocol/OptionsPart_test.cpp
  api/Communication/Protocol/PartitionParts_test.cpp
  api/Communication/Protocol/Part_test.cpp
  api/Communication/Protocol/Segment_test.cpp
  api/Communication/Protocol/TableStreamParts_test.cpp
  api/Communication/Protocol/TracePacket_test.cpp
  api/Communication/Protocol/TypedParts_test.cpp
)
target_compile_definitions(client_runtime_tests PRIVATE
  PROTOCOL_GOLDEN_DIR="${VELDRA_SOURCE_ROOT}/tests/api/Communication/Protocol/golden")
