# Tests of the password generator (paths relative to tests/).
target_sources(authentication_tests PRIVATE
  Authentication/impl/PasswordGenerator_test.cpp
)
