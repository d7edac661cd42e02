# Tests of the 16-bit character library (paths relative to tests/).
target_sources(krn_tests PRIVATE
  i18n/qoru16/u16_str_test.cpp
  i18n/qoru16/u16_cty_test.cpp
  i18n/qoru16/u16_put_test.cpp
  i18n/qoru16/u16_aux_test.cpp
  i18n/qoru16/u16_prnt_test.cpp
)
