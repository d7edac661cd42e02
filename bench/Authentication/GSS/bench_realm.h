// The throw-away Kerberos realm of the authentication benchmarks: started
// once per program by krb5-test-realm.sh (its exports applied to the
// environment, no replay cache on disk) and stopped at exit. The client's
// tickets come from its keytab and stay in the ticket cache, which the first
// MIT context establishment fills, so timed runs never reach the KDC.
//
// Every program that links bench_realm.cpp also times the MIT context
// establishment alone (BM_ContextEstablishment_Mit), the scale its own
// benchmarks are read against.
#ifndef BENCH_AUTHENTICATION_GSS_BENCH_REALM_H
#define BENCH_AUTHENTICATION_GSS_BENCH_REALM_H

#include <benchmark/benchmark.h>

namespace bench_realm {

// True once the realm runs and a context was established through it.
bool realm();

// Times step, once per iteration. The benchmark is skipped, with the reason,
// when ready() is false ("the test KDC did not start") or a step fails
// (failure).
void timeSteps(benchmark::State& state, bool (*ready)(), bool (*step)(), const char* failure);

}  // namespace bench_realm

#endif
