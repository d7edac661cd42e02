# The run-time binding of the maker's crypto library (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/Provider/LockwellCore/LockwellCoreLib.cpp
  Crypto/Provider/LockwellCore/LockwellCoreProvider.cpp
)
