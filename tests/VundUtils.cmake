# Tests of the utility hashes (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  VundUtils/Hash_test.cpp
)
