# Tests of duz_text (paths relative to tests/).
target_sources(duz_text_tests PRIVATE
  duz/string_test.cpp
  duz/string_ops_test.cpp
  duz/wstring_test.cpp
  duz/adp/string_test.cpp
)
