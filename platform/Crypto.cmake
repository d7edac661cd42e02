# What the cryptography calls of the rest of the client library (paths
# relative to platform/): its allocator, the trace topics, the digest and
# keyed-digest factories, the entropy pool, the trust storage, the TLS
# engine base's wrap/unwrap and host name check, the context type names, the
# maker library's TLS context. Object files, linked into the crypto library
# that calls them and that they call back.
add_library(crypto_platform OBJECT
  Crypto/Allocator.cpp
  Crypto/Trace.cpp
  Crypto/Primitive/DigestFactory.cpp
  Crypto/X509/TrustStorage.cpp
  Crypto/Primitive/EntropyPool.cpp
  Crypto/SSL/ContextType.cpp
  Crypto/SSL/Engine.cpp
  Crypto/SSL/LockwellCore/Context.cpp
)
target_include_directories(crypto_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(crypto_platform PUBLIC basis)

# The cryptography's random generators (kernel source, SHA-1 generator, the
# kernel library's entropy-pool generator), used by the authentication.
add_library(crypto_rng_platform STATIC Crypto/Primitive/RNG.cpp)
target_include_directories(crypto_rng_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(crypto_rng_platform PUBLIC crypto)

# The server's manager of the certificate stores kept in the database.
add_library(crypto_certadm_platform STATIC Crypto/CertAdm/AbstractPSEStoreManager.cpp)
target_include_directories(crypto_certadm_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(crypto_certadm_platform PUBLIC crypto)
