# Tests of the stand-in crypto library (paths relative to tests/): every
# build of it is loaded by path from LOCKWELLCORE_DIR.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
target_sources(crypto_tests PRIVATE
  platform/LockwellCore/Library_test.cpp
  platform/LockwellCore/OpenSSLCoexistence_test.cpp
  platform/LockwellCore/Cipher_test.cpp
  platform/LockwellCore/Pse_test.cpp
  platform/LockwellCore/Signatures_test.cpp
)
target_link_libraries(crypto_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(crypto_tests PRIVATE LOCKWELLCORE_DIR="${LOCKWELLCORE_DIR}")
add_dependencies(crypto_tests qorcrypto qorcrypto_wrong_version qorcrypto_missing_function
                 qorcrypto_no_properties qorcrypto_fips)
