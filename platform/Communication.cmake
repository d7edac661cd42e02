# The client runtime's byte stream interface and its TCP sockets, under which
# the TLS filter's tests and benchmarks run (paths relative to platform/).
add_library(communication_platform STATIC Communication/Raw/Socket.cpp)
target_include_directories(communication_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(communication_platform PUBLIC basis)
