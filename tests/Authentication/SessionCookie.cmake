# Tests of the session cookie and its manager (paths relative to tests/).
target_sources(authentication_tests PRIVATE
  Authentication/SessionCookie/SessionCookieManager_test.cpp
)
