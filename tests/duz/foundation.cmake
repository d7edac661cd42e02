# Tests of duz_foundation (paths relative to tests/).
target_sources(duz_foundation_tests PRIVATE
  duz/allocator_test.cpp
  duz/import_test.cpp
  duz/mem_ref_test.cpp
  duz/error_code_test.cpp
  duz/exception_test.cpp
  duz/auto_object_test.cpp
  duz/message_test.cpp
  duz/stdexcept_test.cpp
)

# The library under a host that defines get_duz_import: its own program,
# since the hook is asked once per process.
veldra_test(duz_foundation_host_tests duz_foundation)
target_sources(duz_foundation_host_tests PRIVATE
  duz/host_test.cpp
)
