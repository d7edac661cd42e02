# Tests of the crypto buffer and exceptions (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Common/Buffer_test.cpp
  Crypto/Common/Exception_test.cpp
  Crypto/Common/CryptoUtil_test.cpp
)
