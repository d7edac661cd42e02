# The client library's network layer (paths relative to platform/):
# addresses, the plain TCP client socket (the one place that calls the
# socket system calls) and a listener for the servers of tests and
# benchmarks.
add_library(network_platform STATIC
  Network/Address.cpp
  Network/NetworkErrors.cpp
  Network/ServerSocket.cpp
  Network/SimpleClientSocket.cpp
)
target_include_directories(network_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(network_platform PUBLIC basis)
