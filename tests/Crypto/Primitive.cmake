# Tests of the digests, SCRAM and Base64 (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Primitive/Digest_test.cpp
  Crypto/Primitive/SCRAM_test.cpp
  Crypto/Primitive/Base64_test.cpp
)
