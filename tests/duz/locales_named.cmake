# Tests of duz_locales (paths relative to tests/).
target_sources(duz_locales_tests PRIVATE
  duz/locale_named_test.cpp
  duz/collate_test.cpp
  duz/ctype_byname_test.cpp
  duz/messages_test.cpp
  duz/locale_named_punct_test.cpp
  duz/locale_named_locale_test.cpp
  duz/classic_locale_test.cpp
)
