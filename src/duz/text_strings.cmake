# Sources of duz_text (paths relative to src/).
target_sources(duz_text PRIVATE
  duz/impl/string.cpp
  duz/impl/wstring.cpp
  duz/adp/impl/string.cpp
)
