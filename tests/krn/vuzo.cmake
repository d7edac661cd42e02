# Tests of the DES helpers and blank-padded fields (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/vuzo/rsecdes_test.cpp
  krn/vuzo/rsecstoc_test.cpp
  flat/qorstr_test.cpp
  flat/contloct_test.cpp
)
