# Tests of duz_streams (paths relative to tests/).
target_sources(duz_streams_tests PRIVATE
  duz/num_put_integer_text_test.cpp
)
