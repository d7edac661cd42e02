# Tests of the TLS error texts of the maker's crypto library (paths relative
# to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/SSL/LockwellCore/Util_test.cpp
)
