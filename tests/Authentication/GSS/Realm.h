// The throw-away Kerberos realm of the GSS tests: one KDC on loopback per
// test process, started on first use by krb5-test-realm.sh and stopped when
// the program ends. When the environment already names a realm (KRB_TEST_DIR,
// as .ci/run or a parent test process sets it), that one is used.
#pragma once

#include <string>

namespace gss_test {

struct Realm {
  std::string dir;       // state folder: krb5.conf, keytabs, ccache
  std::string realm;     // TEST.LOCAL
  std::string client;    // alice
  std::string password;  // alice's
  std::string service;   // host/localhost
  // A second realm of the same KDC that the first trusts directly; the
  // service name exists there too, its keys in the same keytab.
  std::string foreignRealm;  // EVIL.EXAMPLE
};

// The realm, started when needed; a test fails (ASSERT in the caller) when
// it cannot be had: a missing Kerberos tool is a failure, not a skip.
const Realm* realm(std::string* failure = nullptr);

// Runs kinit for the client into ccache (a "FILE:..." name); true on success.
bool kinitClient(const std::string& ccache);

}  // namespace gss_test
