# Tests of the BasisClient runtime (paths relative to tests/).
target_sources(basis_tests PRIVATE
  BasisClient/System/UX_test.cpp
  BasisClient/System/DateTime_test.cpp
  BasisClient/System/Environment_test.cpp
  BasisClient/System/MemoryMapping_test.cpp
  BasisClient/System/ProcessExecution_test.cpp
  BasisClient/IO/FileAccess/SimpleFile_test.cpp
  BasisClient/IO/FileAccess/Directory_test.cpp
  BasisClient/IO/FileAccess/FileReplacement_test.cpp
  BasisClient/Diagnose/SystemError_test.cpp
  BasisClient/Diagnose/Raise_test.cpp
  BasisClient/Diagnose/AssertError_test.cpp
  BasisClient/Diagnose/DiagTopic_test.cpp
  BasisClient/Diagnose/TraceTopic_test.cpp
  BasisClient/impl/BasisString_test.cpp
  BasisClient/impl/Crash_test.cpp
  BasisClient/impl/Timer_test.cpp
  BasisClient/impl/StopWatch_test.cpp
  BasisClient/Synchronization/SystemMutex_test.cpp
  BasisClient/Synchronization/SystemCondVariable_test.cpp
  BasisClient/Execution/RunOnce_test.cpp
  BasisClient/Execution/Context_test.cpp
  BasisClient/Execution/Thread_test.cpp
  BasisClient/Synchronization/Barrier_test.cpp
  BasisClient/Container/SafePointerHolder_test.cpp
  BasisClient/Diagnose/TraceStream_test.cpp
)
