# Tests of duz_foundation (paths relative to tests/).
target_sources(duz_foundation_tests PRIVATE
)
