# Secure storage in the file system, the user profile directory and the error
# definitions of the secure store and its password prompt (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/SecureStore/impl/ErrorRegistry.cpp
  Interfaces/SecureStore/impl/UserProfilePath.cpp
  Interfaces/SecureStore/impl/rezozeve_backups.cpp
  Interfaces/SecureStore/impl/rezozeve_chars.cpp
  Interfaces/SecureStore/impl/rezozeve_config.cpp
  Interfaces/SecureStore/impl/rezozeve_convert.cpp
  Interfaces/SecureStore/impl/rezozeve_copy.cpp
  Interfaces/SecureStore/impl/rezozeve_fileio.cpp
  Interfaces/SecureStore/impl/rezozeve_keys.cpp
  Interfaces/SecureStore/impl/rezozeve_lock.cpp
  Interfaces/SecureStore/impl/rezozeve_memory.cpp
  Interfaces/SecureStore/impl/rezozeve_records.cpp
  Interfaces/SecureStore/impl/rezozeve_stamp.cpp
  Interfaces/SecureStore/impl/rezozeve_trace.cpp
)
