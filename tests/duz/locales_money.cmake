# Tests of duz_locales (paths relative to tests/).
target_sources(duz_locales_tests PRIVATE
  duz/moneypunct_test.cpp
  duz/money_get_test.cpp
  duz/money_put_test.cpp
)
