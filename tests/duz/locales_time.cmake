# Tests of duz_locales (paths relative to tests/).
target_sources(duz_locales_tests PRIVATE
  duz/time_get_test.cpp
  duz/time_put_test.cpp
)
