# Tests of duz_streams (paths relative to tests/).
target_sources(duz_streams_tests PRIVATE
  duz/sstream_test.cpp
  duz/ostream_test.cpp
  duz/istream_test.cpp
)
