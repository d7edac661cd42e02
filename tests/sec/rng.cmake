# Tests of the random generator (paths relative to tests/).
target_sources(krn_tests PRIVATE
  sec/rng/rngxx_test.cpp
  sec/rng/rngxx_trace_test.cpp
)
