# Tests of duz_text (paths relative to tests/).
target_sources(duz_text_tests PRIVATE
  duz/unicode_test.cpp
)
