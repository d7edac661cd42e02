// The throw-away Kerberos realm of the authentication benchmarks: started
// once per program by krb5-test-realm.sh (its exports applied to the
// environment, no replay cache on disk) and stopped at exit. The client's
// tickets come from its keytab and stay in the ticket cache, which the first
// MIT context establishment fills, so timed runs never reach the KDC.
#ifndef BENCH_AUTHENTICATION_GSS_BENCH_REALM_H
#define BENCH_AUTHENTICATION_GSS_BENCH_REALM_H

namespace bench_realm {

// True once the realm runs and a context was established through it.
bool realm();

}  // namespace bench_realm

#endif
