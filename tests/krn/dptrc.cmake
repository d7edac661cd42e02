# Tests of the developer trace and the hex dumps (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/dptrc/dptrace_test.cpp
  krn/dptrc/dptrcout_test.cpp
  krn/dptrc/dptrcfil_test.cpp
  krn/dptrc/qorxxpr_test.cpp
)
