# Error definitions of the secure store and its password prompt (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/SecureStore/impl/ErrorRegistry.cpp
)
