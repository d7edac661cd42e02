# Tests of the X.509 model's base behaviour (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/X509/Model_test.cpp
)
