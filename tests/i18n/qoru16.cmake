# Tests of the 16-bit string and memory functions (paths relative to tests/).
target_sources(krn_tests PRIVATE
  i18n/qoru16/u16_str_test.cpp
)
