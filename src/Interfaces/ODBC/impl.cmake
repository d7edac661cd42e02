# The ODBC environment and its entry points, and the data-source files
# (library client_runtime; paths relative to src/).
target_sources(client_runtime PRIVATE
  Interfaces/ODBC/impl/DSN.cpp
  Interfaces/ODBC/impl/ODBC_Environment.cpp
)
# The client library's ODBC stand-ins call back into the environment.
target_link_libraries(client_runtime PRIVATE odbc_platform)
