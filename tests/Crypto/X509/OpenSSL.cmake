# Tests of the X.509 family over OpenSSL (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/X509/OpenSSL/Certificate_test.cpp
  Crypto/X509/OpenSSL/Principal_test.cpp
)
