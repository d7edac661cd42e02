/*
 * Runs a throw-away Kerberos realm for the GSS tests through a gtest global environment. On the
 * first realm() call it starts krb5-test-realm.sh once, applies the "export" lines the script
 * prints to the process environment, and fills a Realm from those variables. A realm already named
 * by KRB_TEST_DIR is used as it stands and is not stopped here. A failed start is remembered, so
 * later calls fail at once with the same text. TearDown runs the script's down step and unsets the
 * variables, and kinitClient pipes the client password into kinit for a given cache.
 */
#include "Authentication/GSS/Realm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>
#include <sstream>

#include "support/environment.h"

#ifndef VELDRA_KRB5_REALM_SCRIPT
#error "VELDRA_KRB5_REALM_SCRIPT names krb5-test-realm.sh"
#endif

namespace gss_test {

namespace {

// Runs the command through the shell and collects what it writes to stdout (stderr too when the
// command redirects it). status receives pclose's wait status, or -1 when popen fails.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

// Applies the "export NAME='value' NAME=value" lines the script prints.
void applyExports(const std::string& text) {
  std::istringstream lines(text);
  std::string word;
  while (lines >> word) {
    if (word == "export") continue;
    const size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string value = word.substr(eq + 1);
    // Only a value quoted at both ends loses its quotes. Words are split on whitespace, so each
    // NAME=value has to be a single word.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    ::setenv(word.substr(0, eq).c_str(), value.c_str(), 1);
  }
}

std::string env(const char* name) {
  const char* v = ::getenv(name);
  return v != nullptr ? v : "";
}

class RealmEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { stop(); }

  const Realm* get(std::string* failure) {
    std::lock_guard<std::mutex> lock(m_);
    // When the environment already names a realm, it is taken without running the script. started_
    // stays false, so stop() leaves that realm running and its variables set.
    if (!env("KRB_TEST_DIR").empty() && !started_) {
      fill();
      return &realm_;
    }
    if (started_) return &realm_;
    // A start that failed once is not retried; every later caller gets the same failure text.
    if (!failure_.empty()) {
      if (failure) *failure = failure_;
      return nullptr;
    }
    dir_.reset(new veldra_test::TempDir("krb5-realm"));
    int status = 0;
    const std::string out = run("bash '" VELDRA_KRB5_REALM_SCRIPT "' up '" + dir_->path() + "/realm' 2>&1", status);
    if (status != 0) {
      failure_ = "the test KDC did not start: " + out;
      if (failure) *failure = failure_;
      return nullptr;
    }
    // The exports must be applied before fill(), because fill reads the realm only from the
    // environment.
    applyExports(out);
    started_ = true;
    fill();
    return &realm_;
  }

 private:
  void fill() {
    realm_.dir = env("KRB_TEST_DIR");
    realm_.realm = env("KRB_TEST_REALM");
    realm_.client = env("KRB_TEST_CLIENT");
    realm_.password = env("KRB_TEST_CLIENT_PW");
    realm_.service = env("KRB_TEST_SERVICE");
    realm_.foreignRealm = env("KRB_TEST_FOREIGN_REALM");
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    if (!started_) return;
    int status = 0;
    run("bash '" VELDRA_KRB5_REALM_SCRIPT "' down '" + realm_.dir + "' 2>&1", status);
    // Clears both the Kerberos variables and the test's own variables, so nothing from this realm
    // leaks to later code in the process.
    for (const char* v : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5_KTNAME", "KRB5_CLIENT_KTNAME",
                          "KRB5RCACHEDIR", "KRB_TEST_DIR", "KRB_TEST_REALM", "KRB_TEST_PORT", "KRB_TEST_SERVICE",
                          "KRB_TEST_CLIENT", "KRB_TEST_CLIENT_PW", "KRB_TEST_FOREIGN_REALM"})
      ::unsetenv(v);
    started_ = false;
    dir_.reset();
  }

  std::mutex m_;
  bool started_ = false;
  std::string failure_;
  std::unique_ptr<veldra_test::TempDir> dir_;
  Realm realm_;
};

// Registering during static initialisation hands the environment to gtest, which calls TearDown at
// the end. The pointer is kept so that realm() can reach it.
RealmEnvironment* const s_environment =
    static_cast<RealmEnvironment*>(::testing::AddGlobalTestEnvironment(new RealmEnvironment));

}  // namespace

const Realm* realm(std::string* failure) { return s_environment->get(failure); }

bool kinitClient(const std::string& ccache) {
  const Realm* r = realm();
  if (r == nullptr) return false;
  int status = 0;
  // The password reaches kinit on stdin. Only the exit status decides success; the output is
  // discarded.
  run("printf '%s\\n' '" + r->password + "' | KRB5CCNAME='" + ccache + "' kinit '" + r->client + "' 2>&1", status);
  return status == 0;
}

}  // namespace gss_test
