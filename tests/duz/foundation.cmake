# Tests of duz_foundation (paths relative to tests/).
target_sources(duz_foundation_tests PRIVATE
  duz/allocator_test.cpp
  duz/import_test.cpp
  duz/mem_ref_test.cpp
  duz/error_code_test.cpp
  duz/exception_test.cpp
  duz/message_test.cpp
  duz/stdexcept_test.cpp
)
