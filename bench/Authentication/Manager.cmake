# A whole Kerberos logon through both managers against the same GSS exchange
# in C over MIT's GSS-API (paths relative to bench/).
veldra_bench(kerberos_logon_bench SOURCES Authentication/Manager/kerberos_logon_bench.cpp
             Authentication/Manager/mit_logon.c Authentication/GSS/mit_context.c Authentication/GSS/bench_realm.cpp
             LIBS authentication ${GSSAPI_KRB5_LIBRARY})
target_compile_definitions(kerberos_logon_bench PRIVATE
  VELDRA_KRB5_REALM_SCRIPT="${VELDRA_SOURCE_ROOT}/tests/Authentication/GSS/krb5-test-realm.sh")
