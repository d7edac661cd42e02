# The BasisClient runtime (paths relative to src/).
target_sources(basis PRIVATE
  BasisClient/System/impl/UX.cpp
  BasisClient/System/impl/DateTime.cpp
  BasisClient/System/impl/Environment.cpp
  BasisClient/System/impl/MemoryMapping.cpp
  BasisClient/Diagnose/impl/SystemError.cpp
  BasisClient/Diagnose/impl/RuntimeErrors.cpp
  BasisClient/Diagnose/impl/AssertError.cpp
  BasisClient/Diagnose/impl/PendingException.cpp
  BasisClient/Diagnose/impl/DiagTopic.cpp
  BasisClient/impl/BasisString.cpp
  BasisClient/impl/Crash.cpp
  BasisClient/impl/DebugBreak.cpp
  BasisClient/impl/Timer.cpp
  BasisClient/Synchronization/impl/SystemMutex.cpp
  BasisClient/Synchronization/impl/SystemCondVariable.cpp
  BasisClient/Synchronization/impl/SystemSemaphore.cpp
  BasisClient/Synchronization/impl/SystemEvent.cpp
  BasisClient/Execution/impl/RunOnce.cpp
  BasisClient/Execution/impl/ContextState.cpp
  BasisClient/Execution/impl/Context.cpp
  BasisClient/Execution/impl/Thread.cpp
  BasisClient/Synchronization/impl/Barrier.cpp
  BasisClient/Container/impl/SafePointerHolder.cpp
  BasisClient/Diagnose/impl/TraceStream.cpp
)
