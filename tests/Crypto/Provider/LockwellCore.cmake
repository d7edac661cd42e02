# Tests of the run-time binding of the maker's crypto library, against the
# builds of its stand-in (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Provider/LockwellCore/LockwellCoreLib_test.cpp
  Crypto/Provider/LockwellCore/LockwellCoreProvider_test.cpp
)
