# Tests of the SAML result record (paths relative to tests/).
target_sources(authentication_tests PRIVATE
  Authentication/SAML/impl/SAMLAuthenticationInfo_test.cpp
)
