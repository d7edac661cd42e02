# Digests, SCRAM and Base64.
target_sources(crypto PRIVATE
  Crypto/Primitive/MAC.cpp
  Crypto/Primitive/MD5.cpp
  Crypto/Primitive/SHA1.cpp
  Crypto/Primitive/SHA256.cpp
  Crypto/Primitive/SCRAM.cpp
  Crypto/Primitive/Base64.cpp
)
