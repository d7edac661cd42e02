# Sources of client_support: the encoded strings (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/EncodedString.cpp
)
