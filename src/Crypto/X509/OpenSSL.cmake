# The X.509 family over OpenSSL (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/X509/OpenSSL/Certificate.cpp
  Crypto/X509/OpenSSL/Principal.cpp
  Crypto/X509/OpenSSL/PublicKey.cpp
  Crypto/X509/OpenSSL/CertificateStore.cpp
)
# The PEM store reaches the trust store of the OpenSSL TLS context once the
# context's source is part of the library.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Crypto/SSL/OpenSSL/Context.cpp)
  set_property(SOURCE Crypto/X509/OpenSSL/CertificateStore.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               CRYPTO_HAVE_OPENSSL_CONTEXT)
endif()
