# Tests of the thread layer (paths relative to tests/). The test program
# links glibc's names of the per-thread forms, as tracectl does.
target_sources(krn_tests PRIVATE
  krn/thr/thrxx_test.cpp
  krn/thr/thrcsuxi_test.cpp
  krn/thr/thruxi_test.cpp
)
target_link_libraries(krn_tests PRIVATE krn_glibc_names)
# A host program of the client library: the kernel library without them.
add_executable(krn_client_probe krn/thr/client_probe.cpp)
target_link_libraries(krn_client_probe PRIVATE krn)
target_compile_definitions(krn_tests PRIVATE KRN_CLIENT_PROBE="$<TARGET_FILE:krn_client_probe>")
add_dependencies(krn_tests krn_client_probe)
