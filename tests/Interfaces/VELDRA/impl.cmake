# Tests of the client interface's support: error definitions, the trace flag
# string, the legacy string layer and Unicode conversions, the encoded strings
# (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/EncodedString_test.cpp
  Interfaces/VELDRA/impl/ErrorDefinitions_test.cpp
  Interfaces/VELDRA/impl/TraceFlags_test.cpp
  Interfaces/VELDRA/impl/support/converter_properties_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp77_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp78_0_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp83_test.cpp
  Interfaces/VELDRA/impl/support/reference_conversion_test.cpp
  Interfaces/VELDRA/impl/support/stringconversion_test.cpp
)
