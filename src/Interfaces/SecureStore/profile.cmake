# The user profile directory (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/SecureStore/impl/UserProfilePath.cpp
)
