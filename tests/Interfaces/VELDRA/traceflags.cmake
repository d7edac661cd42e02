# Tests of the trace flag string and the size reader (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/TraceFlags_test.cpp
)
