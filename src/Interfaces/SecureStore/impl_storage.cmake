# Secure storage in the file system (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/SecureStore/impl/rezozeve_copy.cpp
  Interfaces/SecureStore/impl/rezozeve_records.cpp
  Interfaces/SecureStore/impl/rezozeve_convert.cpp
)
target_link_libraries(client_support PUBLIC krn)
