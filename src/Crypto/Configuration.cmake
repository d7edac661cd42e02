# The crypto configuration: settings and validation, the process-wide
# configuration and the per-connection one.
target_sources(crypto PRIVATE
  Crypto/Configuration/Configuration.cpp
  Crypto/Configuration/DefaultConfiguration.cpp
  Crypto/Configuration/ClientConfiguration.cpp
)
# The OpenSSL TLS context is made and its trust store handed to the OpenSSL
# provider once the context's source is part of the library.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Crypto/SSL/OpenSSL/Context.cpp)
  set_property(SOURCE Crypto/Configuration/Configuration.cpp Crypto/Configuration/DefaultConfiguration.cpp
               APPEND PROPERTY COMPILE_DEFINITIONS CRYPTO_HAVE_OPENSSL_CONTEXT)
endif()
