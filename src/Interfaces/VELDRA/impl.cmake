# The client interface's support: error definitions, the trace flag string, the
# legacy string layer and Unicode conversions, the encoded strings, and the
# version text (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/EncodedString.cpp
  Interfaces/VELDRA/impl/ErrorDefinitions.cpp
  Interfaces/VELDRA/impl/TraceFlags.cpp
  Interfaces/VELDRA/impl/support/char_encoding.cpp
  Interfaces/VELDRA/impl/support/char_error_registry.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp77.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp78_0.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81_casemap.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp83.cpp
  Interfaces/VELDRA/impl/support/stringconversion.cpp
  Interfaces/VELDRA/impl/support/stringhandling_legacy.cpp
  Interfaces/VELDRA/impl/support/stringinfo.cpp
)
# The version text: the client interface's name, two blanks, the project's version.
set(VELDRA_INTERFACE_NAME "VELDRA")
configure_file(Interfaces/VELDRA/impl/BuildInfo.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/Interfaces/VELDRA/impl/BuildInfo.hpp @ONLY)
target_include_directories(client_support PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
