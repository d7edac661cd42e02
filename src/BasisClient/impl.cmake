# String functions, crash handling and debug break (paths relative to src/).
target_sources(basis PRIVATE
  BasisClient/impl/BasisString.cpp
  BasisClient/impl/Crash.cpp
  BasisClient/impl/DebugBreak.cpp
)
