# DES helpers and the record cipher of krn (paths relative to src/).
target_sources(krn PRIVATE
  krn/vuzo/rsecdes.cpp
  krn/vuzo/rsecstoc.cpp
)
