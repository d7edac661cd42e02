# The console tracectl (paths relative to src/). The console object lives in
# the library so that the tests reach its parser; the program adds main.
target_sources(client_support PRIVATE
  Interfaces/tools/Configuration.cpp
  Interfaces/tools/Console.cpp
  Interfaces/tools/ConsoleActions.cpp
  Interfaces/tools/FileIterator.cpp
)
# The trace control file is mapped through the runtime's memory mapping.
target_link_libraries(client_support PUBLIC basis)
add_executable(tracectl Interfaces/tools/tracectl.cpp)
target_link_libraries(tracectl PRIVATE client_support)
target_sources(client_support PRIVATE
  Interfaces/tools/ConsoleHistory.cpp
)
