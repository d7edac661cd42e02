# Tests of Diagnose (paths relative to tests/).
target_sources(basis_tests PRIVATE
  BasisClient/Diagnose/SystemError_test.cpp
  BasisClient/Diagnose/AssertError_test.cpp
)
