# Sources of duz_text (paths relative to src/).
target_sources(duz_text PRIVATE
  duz/impl/integer_text.cpp
  duz/impl/float_text.cpp
)
