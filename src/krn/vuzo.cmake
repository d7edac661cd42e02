# DES helpers and blank-padded fields of krn (paths relative to src/).
target_sources(krn PRIVATE
  krn/vuzo/rsecdes.cpp
  krn/vuzo/rsecstoc.cpp
  flat/qorstr.cpp
  flat/contloct.cpp
)
