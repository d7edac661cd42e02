# Tests of the 7-bit ASCII conversions (paths relative to tests/).
target_sources(krn_tests PRIVATE
  krn/rscp/rscpsca7_test.cpp
)
