# The X.509 model: certificate, principal, key and certificate store bases.
target_sources(crypto PRIVATE
  Crypto/X509/CertificateStore.cpp
  Crypto/X509/OlvexCertificateStore.cpp
)
