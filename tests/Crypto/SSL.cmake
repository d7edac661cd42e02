# Tests of the TLS filter (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/SSL/Filter_test.cpp
  Crypto/SSL/FilterPeers_test.cpp
)
target_link_libraries(crypto_tests PRIVATE communication_platform)
