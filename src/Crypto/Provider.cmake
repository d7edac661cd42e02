# The crypto provider abstraction.
target_sources(crypto PRIVATE
  Crypto/Provider/Provider.cpp
)
