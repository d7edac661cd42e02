# Tests of duz_streams (paths relative to tests/).
target_sources(duz_streams_tests PRIVATE
  duz/locale_test.cpp
  duz/ctype_test.cpp
  duz/numpunct_test.cpp
  duz/streambuf_test.cpp
  duz/ios_base_test.cpp
  duz/streambuf_string_test.cpp
)
