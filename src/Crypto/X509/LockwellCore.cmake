# Certificates and PSE certificate stores of the maker's crypto library
# (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/X509/LockwellCore/Certificate.cpp
  Crypto/X509/LockwellCore/CertificateStoreImpl.cpp
  Crypto/X509/LockwellCore/CertificateValidator.cpp
  Crypto/X509/LockwellCore/FileBasedCertificateStore.cpp
  Crypto/X509/LockwellCore/OlvexCertificateStore.cpp
)
