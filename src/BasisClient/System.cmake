# System calls, time, environment (paths relative to src/).
target_sources(basis PRIVATE
  BasisClient/System/impl/UX.cpp
  BasisClient/System/impl/DateTime.cpp
  BasisClient/System/impl/Environment.cpp
  BasisClient/System/impl/MemoryMapping.cpp
)
