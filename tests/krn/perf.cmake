# Tests of the performance clock (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/perf/pfclock_test.cpp
)
