# Tests of the secure storage (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/SecureStore/impl/store_fixture.cpp
  Interfaces/SecureStore/impl/rezozeve_copy_test.cpp
  Interfaces/SecureStore/impl/rezozeve_records_test.cpp
  Interfaces/SecureStore/impl/rezozeve_convert_test.cpp
  Interfaces/SecureStore/impl/rezozeve_processes_test.cpp
)

# A small program over the store, run by the tests as a second process (an
# updater that is killed while it holds the lock, and the other build's
# process on a shared store).
add_executable(zori_probe Interfaces/SecureStore/impl/zori_probe.cpp)
target_link_libraries(zori_probe PRIVATE client_support)

# The other build's probe, when that build exists beside this one.
get_filename_component(_zori_builds ${CMAKE_BINARY_DIR} DIRECTORY)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_zori_other ${_zori_builds}/x86-64/tests/zori_probe)
else()
  set(_zori_other ${_zori_builds}/i386/tests/zori_probe)
endif()
target_compile_definitions(client_support_tests PRIVATE
  ZORI_PROBE_SELF="$<TARGET_FILE:zori_probe>"
  ZORI_PROBE_OTHER="${_zori_other}")
add_dependencies(client_support_tests zori_probe)
