# The fork-step runner (program fork_steps_tests; paths relative to tests/)
# and the test servers its paths log on to.
target_sources(fork_steps_tests PRIVATE
  BasisClient/Execution/ForkSteps_test.cpp
  Interfaces/VELDRA/server/DataReplies.cpp
  Interfaces/VELDRA/server/TestServer.cpp
)
# The maker library's stand-in, loaded by its name from LOCKWELLCORE_DIR.
target_compile_definitions(fork_steps_tests PRIVATE LOCKWELLCORE_DIR="${LOCKWELLCORE_DIR}")
add_dependencies(fork_steps_tests qorcrypto)
