# Tests of duz_streams (paths relative to tests/).
target_sources(duz_streams_tests PRIVATE
  duz/num_put_integer_text_test.cpp
  duz/num_put_test.cpp
  duz/num_put_float_test.cpp
  duz/num_get_test.cpp
)
