# Fuzz targets of the client runtime's readers in Interfaces/VELDRA/impl/
# (paths relative to fuzz/; the folder's other targets are in impl.cmake).
veldra_fuzz(client_trace_options_fuzz SOURCES Interfaces/VELDRA/impl/client_trace_options_fuzz.cpp LIBS client_runtime)
veldra_fuzz(read_hostname_fuzz SOURCES Interfaces/VELDRA/impl/read_hostname_fuzz.cpp LIBS client_runtime)
# Connection URIs with the socket communication's port rules, and the reply
# reader over received bytes.
veldra_fuzz(connection_uri_fuzz SOURCES Interfaces/VELDRA/impl/connection_uri_fuzz.cpp LIBS client_runtime)
veldra_fuzz(reply_segment_fuzz SOURCES Interfaces/VELDRA/impl/reply_segment_fuzz.cpp LIBS client_runtime)
# The result-data readers: the fetch chunk's row walk, read-LOB replies
# applied by a LOB host, stream data handed to the application.
foreach(_target fetch_walk readlob_update meru_output)
  veldra_fuzz(${_target}_fuzz SOURCES Interfaces/VELDRA/impl/${_target}_fuzz.cpp LIBS client_runtime)
endforeach()
