# Tests of the GSS-API layer (paths relative to tests/), against MIT
# Kerberos and a throw-away KDC on loopback that the tests start themselves.
target_sources(authentication_tests PRIVATE
  Authentication/GSS/Realm.cpp
  Authentication/GSS/MitGss.cpp
  Authentication/GSS/ScriptedGss.cpp
  Authentication/GSS/Oid_test.cpp
  Authentication/GSS/Error_test.cpp
  Authentication/GSS/Name_test.cpp
  Authentication/GSS/Manager_test.cpp
  Authentication/GSS/Credential_test.cpp
  Authentication/GSS/DelegatedCredential_test.cpp
  Authentication/GSS/CallCount_test.cpp
)
target_compile_definitions(authentication_tests PRIVATE
  VELDRA_KRB5_REALM_SCRIPT="${VELDRA_SOURCE_ROOT}/tests/Authentication/GSS/krb5-test-realm.sh"
  VELDRA_GSS_TEST_DATA="${VELDRA_SOURCE_ROOT}/tests/Authentication/GSS"
)
