# Tests of the user profile directory (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/SecureStore/impl/UserProfilePath_test.cpp
)
