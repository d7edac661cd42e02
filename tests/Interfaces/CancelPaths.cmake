# The table of cancelled calls (program cancel_paths_tests; paths relative to
# tests/): its driver, the interposed C library calls, and the rows of each
# public reader and writer.
target_sources(cancel_paths_tests PRIVATE
  Interfaces/CancelPaths_test.cpp
  support/cancel_calls.cpp
  support/cancel_calls_libc.c
  duz/fstream_cancel_rows.cpp
  Interfaces/ODBC/impl/DSN_cancel_rows.cpp
  Interfaces/SecureStore/impl/cancel_rows.cpp
  Interfaces/tools/cancel_rows.cpp
  sec/rng/rng_cancel_rows.cpp
  BasisClient/IO/FileAccess/file_cancel_rows.cpp
  BasisClient/System/mapping_cancel_rows.cpp
  BasisClient/Diagnose/trace_cancel_rows.cpp
  platform/Interfaces/VELDRA/trace_cancel_rows.cpp
  Interfaces/VELDRA/impl/trace_control_cancel_rows.cpp
  krn/dptrc/dptrc_cancel_rows.cpp
  Crypto/X509/OpenSSL/pem_cancel_rows.cpp
  Crypto/X509/LockwellCore/pse_cancel_rows.cpp
)
# The maker library's stand-in, which the store rows load.
add_dependencies(cancel_paths_tests qorcrypto)
