# Tests of the authentication frame's settings, error base and result record
# (paths relative to tests/).
target_sources(authentication_tests PRIVATE
  Authentication/DefaultConfiguration_test.cpp
  Authentication/Error_test.cpp
)
