# Tools of the server's user administration: the password generator.
target_sources(authentication PRIVATE
  Authentication/impl/PasswordGenerator.cpp
)
