# Tests of the authentication frame's buffer (paths relative to tests/).
target_sources(authentication_tests PRIVATE
  Authentication/Common/Buffer_test.cpp
)
