# Tests of the crypto configuration (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Configuration/Configuration_test.cpp
  Crypto/Configuration/DefaultConfiguration_test.cpp
  Crypto/Configuration/ClientConfiguration_test.cpp
)
