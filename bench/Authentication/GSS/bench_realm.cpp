/*
 * Starts a throw-away Kerberos realm once per process and times benchmark steps against it.
 * realm() makes a temporary folder, runs the realm script's up command there, copies each
 * NAME=value word of its output into the environment, registers stopRealm for exit and establishes
 * one MIT context. timeSteps runs a step once per iteration, but only after its ready function
 * returns true.
 */
#include "Authentication/GSS/bench_realm.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Authentication/GSS/mit_context.h"

namespace bench_realm {

namespace {

// Set by realm() and read by stopRealm at exit; while it is empty, stopRealm does nothing.
std::string s_dir;

void stopRealm() {
  if (s_dir.empty()) return;
  // After down, removes the mkdtemp folder, which is s_dir cut at its last slash.
  std::system(("bash '" VELDRA_KRB5_REALM_SCRIPT "' down '" + s_dir + "' >/dev/null 2>&1").c_str());
  ::rmdir(s_dir.substr(0, s_dir.rfind('/')).c_str());
}

}  // namespace

bool realm() {
  // Runs once: a failure stays cached, so later calls never retry.
  static bool ok = [] {
    char tmpl[] = "/tmp/gss-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    s_dir = std::string(tmpl) + "/realm";
    FILE* p = ::popen(("bash '" VELDRA_KRB5_REALM_SCRIPT "' up '" + s_dir + "'").c_str(), "r");
    if (p == nullptr) return false;
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return false;
    std::atexit(stopRealm);
    std::istringstream words(out);
    std::string w;
    while (words >> w) {
      const size_t eq = w.find('=');
      if (w == "export" || eq == std::string::npos) continue;
      std::string v = w.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
      ::setenv(w.substr(0, eq).c_str(), v.c_str(), 1);
    }
    ::setenv("KRB5RCACHETYPE", "none", 1);  // both sides alike: no replay cache on disk
    return mit_establish() == 1;            // fills the ticket cache
  }();
  return ok;
}

void timeSteps(benchmark::State& state, bool (*ready)(), bool (*step)(), const char* failure) {
  if (!ready()) {
    state.SkipWithError("the test KDC did not start");
    return;
  }
  for (auto _ : state)
    if (!step()) {
      state.SkipWithError(failure);
      break;
    }
}

namespace {

void BM_ContextEstablishment_Mit(benchmark::State& state) {
  timeSteps(
      state, realm, [] { return mit_establish() == 1; }, "establishment failed");
}
BENCHMARK(BM_ContextEstablishment_Mit);

}  // namespace

}  // namespace bench_realm
