# Tests of the blank-padded string fields (paths relative to tests/).
target_sources(krn_tests PRIVATE
  flat/qorstr_test.cpp
)
