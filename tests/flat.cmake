# Tests of the blank-padded string fields, continuous local time and the C
# library's locking calls (paths relative to tests/).
target_sources(krn_tests PRIVATE
  flat/qorstr_test.cpp
  flat/atfork_test.cpp
  flat/clibcall_test.cpp
  flat/contloct_test.cpp
  flat/nlsui1_test.cpp
  flat/nlsui1_sys_test.cpp
  flat/forkhold_test.cpp
)

# A preloaded library that slows the C library's own allocations (timing
# only), for the tests of the first user lookup; no sanitizer in it.
add_library(veldra_slow_libc_malloc SHARED ${VELDRA_SOURCE_ROOT}/tests/flat/slow_libc_malloc.c)
set_target_properties(veldra_slow_libc_malloc PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
target_link_libraries(veldra_slow_libc_malloc PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(krn_tests veldra_slow_libc_malloc)
target_compile_definitions(krn_tests PRIVATE SLOW_LIBC_MALLOC_LIBRARY="$<TARGET_FILE:veldra_slow_libc_malloc>")
