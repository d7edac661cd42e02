# Sources of duz_locales (paths relative to src/).
target_sources(duz_locales PRIVATE
  duz/base/impl/locale/glibc_binding.cpp
  duz/base/impl/locale/locale_catalog.cpp
  duz/base/impl/locale/collate.cpp
  duz/base/impl/locale/messages.cpp
  duz/base/impl/locale/codecvt.cpp
  duz/base/impl/locale/ctype_byname.cpp
  duz/base/impl/locale/numpunct_byname.cpp
  duz/base/impl/locale/moneypunct_byname.cpp
  duz/base/impl/locale/named_facets.cpp
  duz/base/impl/locale/time_init_named.cpp
)
