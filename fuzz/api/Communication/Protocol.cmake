# Fuzz targets of the wire protocol (paths relative to fuzz/); seed corpora
# in api/Communication/Protocol/corpus/<target>/.
foreach(_target part_walk variable_field options error_part readlob_reply packet_trace typed_parts)
  veldra_fuzz(protocol_${_target}_fuzz SOURCES api/Communication/Protocol/${_target}_fuzz.cpp LIBS client_runtime)
endforeach()
