# Tests of the checksums, identifiers and time text operators.
target_sources(duz_ext_tests PRIVATE
  duz/crc32_test.cpp
  duz/md5_test.cpp
  duz/guid_test.cpp
  duz/bwt_prob_test.cpp
  duz/time_base_test.cpp
)
