# The TLS context and engine over OpenSSL (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/SSL/OpenSSL/Context.cpp
  Crypto/SSL/OpenSSL/Engine.cpp
)
