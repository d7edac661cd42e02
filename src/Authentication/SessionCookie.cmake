# Session cookies: the cookie and its manager.
target_sources(authentication PRIVATE
  Authentication/SessionCookie/SessionCookieManager.cpp
)
