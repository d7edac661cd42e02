# Tests of the test support itself (paths relative to tests/).
target_sources(krn_tests PRIVATE
  support/forked_child_test.cpp
)
