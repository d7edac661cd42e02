# Fuzz targets of the client runtime's readers in Interfaces/VELDRA/impl/
# (paths relative to fuzz/; the folder's other targets are in impl.cmake).
veldra_fuzz(client_trace_options_fuzz SOURCES Interfaces/VELDRA/impl/client_trace_options_fuzz.cpp LIBS client_runtime)
veldra_fuzz(read_hostname_fuzz SOURCES Interfaces/VELDRA/impl/read_hostname_fuzz.cpp LIBS client_runtime)
# Connection URIs with the socket communication's port rules, and the reply
# reader over received bytes.
veldra_fuzz(connection_uri_fuzz SOURCES Interfaces/VELDRA/impl/connection_uri_fuzz.cpp LIBS client_runtime)
veldra_fuzz(reply_segment_fuzz SOURCES Interfaces/VELDRA/impl/reply_segment_fuzz.cpp LIBS client_runtime)
# The socket communication's receive over a server's bytes from memory: the
# reply's framing and the buffer that grows with the bytes.
veldra_fuzz(reply_framing_fuzz SOURCES Interfaces/VELDRA/impl/reply_framing_fuzz.cpp LIBS client_runtime)
# The logon over any server replies, handed out by a communication object
# of the target's own.
veldra_fuzz(logon_reply_fuzz SOURCES Interfaces/VELDRA/impl/logon_reply_fuzz.cpp LIBS client_runtime)
# The result-data readers: the fetch chunk's row walk, read-LOB replies
# applied by a LOB host, stream data handed to the application and the
# trace of a field of read data, a batch's rows-affected values and errors
# given to its rows.
foreach(_target fetch_walk readlob_update meru_output meru_read_data batch_status)
  veldra_fuzz(${_target}_fuzz SOURCES Interfaces/VELDRA/impl/${_target}_fuzz.cpp LIBS client_runtime)
endforeach()
