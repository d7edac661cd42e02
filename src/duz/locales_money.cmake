# Sources of duz_locales (paths relative to src/).
target_sources(duz_locales PRIVATE
  duz/base/impl/locale/moneypunct.cpp
  duz/base/impl/locale/money_get.cpp
  duz/base/impl/locale/money_put.cpp
)
