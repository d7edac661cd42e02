# Sources of client_support: the legacy string layer and the Unicode support
# conversions (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/support/char_encoding.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp77.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp78_0.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp81_casemap.cpp
  Interfaces/VELDRA/impl/support/legacy_vsp83.cpp
  Interfaces/VELDRA/impl/support/stringconversion.cpp
  Interfaces/VELDRA/impl/support/stringhandling_legacy.cpp
  Interfaces/VELDRA/impl/support/stringinfo.cpp
)
