# The fork-step runner (program fork_steps_tests; paths relative to tests/)
# and the test servers its paths log on to.
target_sources(fork_steps_tests PRIVATE
  BasisClient/Execution/ForkSteps_test.cpp
  Interfaces/VELDRA/server/DataReplies.cpp
  Interfaces/VELDRA/server/TestServer.cpp
)
