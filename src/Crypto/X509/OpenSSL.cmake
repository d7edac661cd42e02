# The X.509 family over OpenSSL (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/X509/OpenSSL/Certificate.cpp
  Crypto/X509/OpenSSL/Principal.cpp
  Crypto/X509/OpenSSL/PublicKey.cpp
)
