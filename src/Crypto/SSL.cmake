# The provider-neutral TLS context rules (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/SSL/Context.cpp
)
