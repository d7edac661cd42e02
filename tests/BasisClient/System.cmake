# Tests of System (paths relative to tests/).
target_sources(basis_tests PRIVATE
  BasisClient/System/UX_test.cpp
  BasisClient/System/DateTime_test.cpp
  BasisClient/System/Environment_test.cpp
  BasisClient/System/MemoryMapping_test.cpp
)
