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

# The held library: MIT's GSS-API library with a thread held where the
# manager makes its provider (HeldGss.cpp), built for the architecture of
# the tests and opened by path.
add_library(veldra_held_gss SHARED ${VELDRA_SOURCE_ROOT}/tests/Authentication/GSS/HeldGss.cpp)
target_include_directories(veldra_held_gss PRIVATE ${VELDRA_SOURCE_ROOT}/src)
target_link_libraries(veldra_held_gss PRIVATE -Wl,--no-as-needed -l:libgssapi_krb5.so.2 -Wl,--as-needed)
add_dependencies(authentication_tests veldra_held_gss)
target_compile_definitions(authentication_tests PRIVATE HELD_GSS_LIBRARY="$<TARGET_FILE:veldra_held_gss>")
