# Trace flag string and the client interface's version text (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/TraceFlags.cpp
)
# The version text: the client interface's name, two blanks, the project's version.
set(VELDRA_INTERFACE_NAME "VELDRA")
configure_file(Interfaces/VELDRA/impl/BuildInfo.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/Interfaces/VELDRA/impl/BuildInfo.hpp @ONLY)
target_include_directories(client_support PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
