# Tests of the certificates and PSE certificate stores of the maker's crypto
# library, over its stand-in (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/X509/LockwellCore/Stores_test.cpp
  Crypto/X509/LockwellCore/Signatures_test.cpp
)
