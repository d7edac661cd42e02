# The GSS layer's context establishment against the same steps in C over
# MIT's GSS-API (paths relative to bench/).
enable_language(C)
find_library(GSSAPI_KRB5_LIBRARY gssapi_krb5 REQUIRED)
veldra_bench(gss_bench SOURCES Authentication/GSS/gss_bench.cpp Authentication/GSS/mit_context.c
             Authentication/GSS/bench_realm.cpp LIBS authentication ${GSSAPI_KRB5_LIBRARY})
target_compile_definitions(gss_bench PRIVATE
  VELDRA_KRB5_REALM_SCRIPT="${VELDRA_SOURCE_ROOT}/tests/Authentication/GSS/krb5-test-realm.sh")
