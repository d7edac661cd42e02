# Crypto buffer, exceptions and error definitions.
target_sources(crypto PRIVATE
  Crypto/Common/Buffer.cpp
  Crypto/Common/Exception.cpp
  Crypto/Common/CryptoUtil.cpp
)
