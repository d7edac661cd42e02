# The named mutex and read-write lock that the lock scopes release, over the
# runtime's own locks (paths relative to platform/). Used by the
# cryptography's configuration.
add_library(synchronization_platform STATIC Synchronization/ReadWriteLock.cpp)
target_include_directories(synchronization_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(synchronization_platform PUBLIC basis)
