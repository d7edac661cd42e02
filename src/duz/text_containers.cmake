# Sources of duz_text (paths relative to src/).
target_sources(duz_text PRIVATE
  duz/impl/vector.cpp
  duz/impl/hashtable.cpp
  duz/impl/tree.cpp
)
