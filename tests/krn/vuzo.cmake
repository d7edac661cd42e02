# Tests of the DES helpers and the record cipher (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/vuzo/rsecdes_test.cpp
  krn/vuzo/rsecstoc_test.cpp
)
