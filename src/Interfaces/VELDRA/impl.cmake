# The client interface's error definitions, its character support, the trace
# flag string and the version text (paths relative to src/).
target_sources(client_support PRIVATE
  Interfaces/VELDRA/impl/ErrorDefinitions.cpp
  Interfaces/VELDRA/impl/TraceFlags.cpp
  Interfaces/VELDRA/impl/TraceSharedMemory.cpp
  Interfaces/VELDRA/impl/support/char_error_registry.cpp
)
# The version text: the client interface's name, two blanks, the project's version.
set(VELDRA_INTERFACE_NAME "VELDRA")
configure_file(Interfaces/VELDRA/impl/BuildInfo.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/Interfaces/VELDRA/impl/BuildInfo.hpp @ONLY)
target_include_directories(client_support PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
