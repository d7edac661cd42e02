# Sources of duz_locales (paths relative to src/).
target_sources(duz_locales PRIVATE
  duz/base/impl/locale/time_info.cpp
  duz/base/impl/locale/time_get.cpp
  duz/base/impl/locale/time_put.cpp
)
