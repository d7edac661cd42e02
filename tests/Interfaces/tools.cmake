# Tests of tracectl: its parser, and the built program run with command lines
# (paths relative to tests/).
target_sources(client_support_tests PRIVATE
  Interfaces/tools/ConsoleActions_test.cpp
  Interfaces/tools/Configuration_test.cpp
  Interfaces/tools/Console_test.cpp
  Interfaces/tools/ConsoleHistory_test.cpp
  Interfaces/tools/FileIterator_test.cpp
  Interfaces/tools/tracectl_test.cpp
)
set_source_files_properties(Interfaces/tools/tracectl_test.cpp Interfaces/tools/ConsoleActions_test.cpp PROPERTIES COMPILE_DEFINITIONS
  "VELDRA_TEST_TRACECTL=\"$<TARGET_FILE:tracectl>\";VELDRA_TEST_PROJECT_VERSION=\"${PROJECT_VERSION}\"")
add_dependencies(client_support_tests tracectl)
