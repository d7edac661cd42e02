# The TLS error texts of the maker's crypto library (paths relative to src/).
target_sources(crypto PRIVATE
  Crypto/SSL/LockwellCore/Util.cpp
)
