# The result of the check of a SAML assertion.
target_sources(authentication PRIVATE
  Authentication/SAML/impl/SAMLAuthenticationInfo.cpp
)
