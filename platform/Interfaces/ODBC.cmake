# What the ODBC environment calls of the rest of the client library (paths
# relative to platform/): the connection handle object, the diagnostic
# records, the string conversion into an application's buffer, the client
# library's environment and connection objects, and the handle allocation
# that forms environment handles. Object files, linked into the client
# runtime library that they call back into.
add_library(odbc_platform OBJECT
  Interfaces/ODBC/ODBCUtil.cpp
  Interfaces/ODBC/ODBC_Connection.cpp
  Interfaces/ODBC/ODBC_DiagRec.cpp
  Interfaces/ODBC/ODBC_Handles.cpp
  Interfaces/VELDRA/VELDRA_Connection.cpp
  Interfaces/VELDRA/VELDRA_Environment.cpp
)
target_include_directories(odbc_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(odbc_platform PUBLIC client_support)
