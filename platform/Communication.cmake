# The client runtime's communication layer (paths relative to platform/).

# The byte stream interface and its stream over the plain socket, under
# which the TLS filter's tests and benchmarks run.
add_library(communication_platform STATIC Communication/Raw/Socket.cpp)
target_include_directories(communication_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(communication_platform PUBLIC network_platform)

# The packet layer of the client library (Communication/Protocol/): packet
# views over a caller's buffer, adding and walking segments, the profile
# times, byte-order conversion of whole packets. Object files, linked into
# the client runtime, whose segment and part code they call.
add_library(protocol_platform OBJECT Communication/Protocol/Packet.cpp)
target_include_directories(protocol_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
