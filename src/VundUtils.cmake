# Utility hashes.
target_sources(crypto PRIVATE
  VundUtils/Hash.cpp
)
