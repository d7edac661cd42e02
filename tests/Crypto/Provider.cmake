# Tests of the crypto provider abstraction (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Provider/CallGuard_test.cpp
  Crypto/Provider/Provider_test.cpp
)
