# Tests of the legacy string layer and the Unicode support conversions
# (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/VELDRA/impl/support/converter_properties_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp77_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp78_0_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81_test.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp83_test.cpp
  Interfaces/VELDRA/impl/support/reference_conversion_test.cpp
  Interfaces/VELDRA/impl/support/stringconversion_test.cpp
)
