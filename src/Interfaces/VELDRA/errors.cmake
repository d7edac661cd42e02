# Error definitions of the client interface and its character support (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/ErrorDefinitions.cpp
  Interfaces/VELDRA/impl/support/char_error_registry.cpp
)
