# The OpenSSL binding: the library is opened at run time, never linked.
target_sources(crypto PRIVATE
  Crypto/Provider/OpenSSL/OpenSSL.cpp
  Crypto/Provider/OpenSSL/OpenSSLProvider.cpp
  Crypto/Provider/OpenSSL/StoreFile.cpp
)
