# Memory and error foundation of the template library.
veldra_library(duz_foundation
  duz/impl/placeholder_foundation.cpp
)
