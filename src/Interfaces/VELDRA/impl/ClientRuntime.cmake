# The client runtime in Interfaces/VELDRA/impl/ (library client_runtime; the
# folder's other sources belong to client_support, see impl.cmake): the
# runtime interface, the client runtime with its trace settings, locks and
# logon, the single-threaded runtime, connection URIs, the socket
# communication (its byte stream, handshake layouts and session object), the
# request packet, the reply segment reader, the fetch chunk, the LOB hosts,
# the batch stream and the table stream translator (paths relative to src/).
target_sources(client_runtime PRIVATE
  Interfaces/VELDRA/impl/BatchStream.cpp
  Interfaces/VELDRA/impl/ClientRuntime.cpp
  Interfaces/VELDRA/impl/ClientRuntimeLocks.cpp
  Interfaces/VELDRA/impl/ClientRuntimeLogon.cpp
  Interfaces/VELDRA/impl/ClientRuntimeTrace.cpp
  Interfaces/VELDRA/impl/ClientSocket.cpp
  Interfaces/VELDRA/impl/ClientTraceOptions.cpp
  Interfaces/VELDRA/impl/ConnectionURI.cpp
  Interfaces/VELDRA/impl/ReplySegment.cpp
  Interfaces/VELDRA/impl/RequestPacket.cpp
  Interfaces/VELDRA/impl/FetchChunk.cpp
  Interfaces/VELDRA/impl/InfoRequest.cpp
  Interfaces/VELDRA/impl/LOBHost.cpp
  Interfaces/VELDRA/impl/MERUStreamTranslator.cpp
  Interfaces/VELDRA/impl/ResultDataIterator.cpp
  Interfaces/VELDRA/impl/Runtime.cpp
  Interfaces/VELDRA/impl/SingleThreadClientRuntime.cpp
  Interfaces/VELDRA/impl/SocketCommunication.cpp
)
