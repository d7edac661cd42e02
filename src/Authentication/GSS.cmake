# The GSS-API layer: object identifiers, errors, names, the provider over the
# GSS-API library (loaded at run time, never linked), its calls counted
# against fork(), the manager, credentials and the delegated-credential
# handle.
target_sources(authentication PRIVATE
  Authentication/GSS/Oid.cpp
  Authentication/GSS/CallCount.cpp
  Authentication/GSS/Error.cpp
  Authentication/GSS/Name.cpp
  Authentication/GSS/ProviderGSSAPI.cpp
  Authentication/GSS/Manager.cpp
  Authentication/GSS/Credential.cpp
  Authentication/GSS/DelegatedCredential.cpp
)
