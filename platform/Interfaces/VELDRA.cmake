# What the client runtime calls of the rest of the client library (paths
# relative to platform/): the communication object and its factory,
# connections, connection and runtime items and their error object, the
# fetch info and heap copies of result data, the LOB objects, the trace
# writer, its stream holders and the internal trace wrapper, the trace
# switches and the fork handling of the environments. Object files, linked
# into the client runtime library that they call back into.
add_library(client_library_platform OBJECT
  Interfaces/VELDRA/ClientCommunication.cpp
  Interfaces/VELDRA/Connection.cpp
  Interfaces/VELDRA/ConnectionItem.cpp
  Interfaces/VELDRA/Error.cpp
  Interfaces/VELDRA/EnvironmentHandleFork.cpp
  Interfaces/VELDRA/FetchInfo.cpp
  Interfaces/VELDRA/HeapParts.cpp
  Interfaces/VELDRA/LOB.cpp
  Interfaces/VELDRA/TraceController.cpp
  Interfaces/VELDRA/TraceSwitches.cpp
  Interfaces/VELDRA/TraceVeldraWrapper.cpp
  Interfaces/VELDRA/TraceWriter.cpp
)
target_include_directories(client_library_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(client_library_platform PUBLIC client_support network_platform)
