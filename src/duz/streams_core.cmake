# Sources of duz_streams (paths relative to src/).
target_sources(duz_streams PRIVATE
  duz/impl/locale.cpp
  duz/impl/ctype.cpp
  duz/impl/numpunct.cpp
  duz/impl/streambuf.cpp
  duz/impl/streambuf_string.cpp
  duz/impl/ios_base.cpp
  duz/base/impl/locale/locale_impl.cpp
  duz/base/impl/locale/classic_locale.cpp
  duz/base/impl/locale/locale_names.cpp
)
