# Tests of the encoded strings (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/EncodedString_test.cpp
)
