# Tests of the TLS context and engine over OpenSSL (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/SSL/OpenSSL/Context_test.cpp
  Crypto/SSL/OpenSSL/Engine_test.cpp
  Crypto/SSL/OpenSSL/HostName_test.cpp
)
