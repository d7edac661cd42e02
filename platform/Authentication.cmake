# Stand-ins under the authentication (paths relative to platform/).

# What the authentication calls of the rest of the client library: the
# manager base, the codec factories, buffer comparison, its allocator, the
# error base, the method result record and the server's settings. Object
# files, linked into the authentication library that they call back into.
add_library(authentication_platform OBJECT
  Authentication/Allocator.cpp
  Authentication/Codec.cpp
  Authentication/Common/Buffer.cpp
  Authentication/DefaultConfiguration.cpp
  Authentication/Error.cpp
  Authentication/Manager/Manager.cpp
)
target_include_directories(authentication_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(authentication_platform PUBLIC crypto)

# The server catalog: logon names and the session cookie store, in memory.
add_library(authentication_catalog_platform STATIC Authentication/Catalog/MemoryCatalogInfo.cpp)
target_include_directories(authentication_catalog_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(authentication_catalog_platform PUBLIC basis)

# The server's SAML authenticator and logon-ticket manager, table-driven.
# Object files, linked into the authentication library whose result types
# they fill.
add_library(authentication_saml_platform OBJECT Authentication/SAML/AbstractSAMLAuthenticator.cpp)
target_include_directories(authentication_saml_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(authentication_saml_platform PUBLIC basis)
add_library(authentication_qorlogon_platform OBJECT Authentication/QORLogon/AbstractQORLogonManager.cpp)
target_include_directories(authentication_qorlogon_platform PUBLIC ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(authentication_qorlogon_platform PUBLIC basis)
