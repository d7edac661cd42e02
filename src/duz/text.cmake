# Strings, containers, time and conversions of the template library.
veldra_library(duz_text
  duz/impl/placeholder_text.cpp
)
target_link_libraries(duz_text PUBLIC duz_foundation)
