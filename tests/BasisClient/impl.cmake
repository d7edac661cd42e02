# Tests of the string functions, crash handling and debug break (paths relative to tests/).
target_sources(basis_tests PRIVATE
  BasisClient/impl/BasisString_test.cpp
  BasisClient/impl/Crash_test.cpp
)
