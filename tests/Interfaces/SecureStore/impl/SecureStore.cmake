# Tests of the secure user store reader (program client_runtime_tests; the
# folder's other tests belong to client_support_tests, see impl.cmake).
# Paths relative to tests/.
target_sources(client_runtime_tests PRIVATE
  Interfaces/SecureStore/impl/SecureStore_test.cpp
)
# The other build's store program (see impl.cmake), which writes and reads
# records of a store that this build's reader shares.
set_source_files_properties(Interfaces/SecureStore/impl/SecureStore_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "READER_PROBE_OTHER=\"${_zori_other}\"")
