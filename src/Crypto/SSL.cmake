# The provider-neutral TLS context rules and the TLS filter stream (paths
# relative to src/).
target_sources(crypto PRIVATE
  Crypto/SSL/Context.cpp
  Crypto/SSL/Filter.cpp
)
