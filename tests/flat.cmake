# Tests of the blank-padded string fields and continuous local time (paths
# relative to tests/).
target_sources(krn_tests PRIVATE
  flat/qorstr_test.cpp
  flat/contloct_test.cpp
  flat/nlsui1_test.cpp
  flat/nlsui1_sys_test.cpp
  flat/forkhold_test.cpp
)
