# Tests of duz_text (paths relative to tests/).
target_sources(duz_text_tests PRIVATE
  duz/time_test.cpp
  duz/time_text_test.cpp
)
