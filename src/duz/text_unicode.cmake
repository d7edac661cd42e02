# Sources of duz_text (paths relative to src/).
target_sources(duz_text PRIVATE
  duz/impl/unicode.cpp
)
