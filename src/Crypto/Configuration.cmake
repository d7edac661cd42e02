# The crypto configuration: settings and validation, the process-wide
# configuration and the per-connection one.
target_sources(crypto PRIVATE
  Crypto/Configuration/Configuration.cpp
  Crypto/Configuration/DefaultConfiguration.cpp
  Crypto/Configuration/ClientConfiguration.cpp
)
