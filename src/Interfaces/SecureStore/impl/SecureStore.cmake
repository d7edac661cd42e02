# The secure user store reader in Interfaces/SecureStore/impl/ (library
# client_runtime; the folder's other sources belong to client_support, see
# impl.cmake). Paths relative to src/.
target_sources(client_runtime PRIVATE
  Interfaces/SecureStore/impl/SecureStore.cpp
)
