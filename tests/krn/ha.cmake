# Tests of the hash module (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/ha/haxxalg_test.cpp
)
