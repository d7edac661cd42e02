# Tests of the ODBC environment and the data-source files (program
# client_runtime_tests; paths relative to tests/).
target_sources(client_runtime_tests PRIVATE
  Interfaces/ODBC/impl/DSN_test.cpp
  Interfaces/ODBC/impl/ODBC_Environment_test.cpp
)
