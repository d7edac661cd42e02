# Tests of krn (paths relative to tests/).
target_sources(krn_tests PRIVATE
)
