# Tests of the hash module (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/ha/haxxalg_test.cpp
  krn/ha/haxx_test.cpp
  krn/ha/haxxenc_test.cpp
  krn/ha/haxxhmac_test.cpp
)
