# Secure storage in the file system, the user profile directory and the error
# definitions of the secure store and its password prompt (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/SecureStore/impl/ErrorRegistry.cpp
  Interfaces/SecureStore/impl/UserProfilePath.cpp
  Interfaces/SecureStore/impl/rezozeve_convert.cpp
  Interfaces/SecureStore/impl/rezozeve_copy.cpp
  Interfaces/SecureStore/impl/rezozeve_records.cpp
)
