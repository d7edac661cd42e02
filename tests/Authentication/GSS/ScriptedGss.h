// A scripted GSS-API table: the tests say what each call answers and see
// what the layer passed. It stands in for the library where a real one
// cannot produce the case (an exchange that never ends, a KDC that grants no
// delegation) or where the bytes the layer hands over are to be checked.
#pragma once

#include <string>
#include <vector>

#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Provider.hpp"

namespace gss_test {

struct Script {
  // Major statuses of successive gss_init_sec_context and
  // gss_accept_sec_context calls; the last one repeats.
  std::vector<OM_uint32> initStatuses{0};
  std::vector<OM_uint32> acceptStatuses{0};
  bool acceptDelivers = true;  // the acceptor hands out a delegated credential
  int initCalls = 0;
  int acceptCalls = 0;
  OM_uint32 initMinor = 0, acceptMinor = 0;
  // gss_import_cred: what it was given, and its answer.
  std::vector<std::string> imported;
  OM_uint32 importMajor = 0;
  // gss_export_cred: its bytes and answer.
  std::string exportBytes;
  OM_uint32 exportMajor = 0;
  bool exportReleasedWiped = false;  // the exported bytes were zero when released
  OM_uint32 inquireMajor = 0, compareMajor = 0;
  bool namesEqual = true;
  OM_uint32 impersonateMajor = 0;
  OM_uint32 nameImportMajor = 0;
  int releaseCredCalls = 0;
  int calls = 0;  // every call of the table
  // DER bytes of the offered mechanisms.
  std::vector<std::string> mechanisms;
};

// The script of the current test; reset() before each test that uses it.
Script& script();
void resetScript();
const Authentication::GSS::GSS_API& scriptedTable();

// Puts a provider in place of the manager's for the scope and puts the
// previous one back at its end.
class ProviderScope {
 public:
  explicit ProviderScope(duz::smart_ptr<Authentication::GSS::Provider> provider);
  ~ProviderScope();
  ProviderScope(const ProviderScope&) = delete;
  ProviderScope& operator=(const ProviderScope&) = delete;

 private:
  duz::smart_ptr<Authentication::GSS::Provider> previous_;
};

// A ProviderGSSAPI over the scripted table, in the manager for the scope.
class ScriptedProvider {
 public:
  ScriptedProvider();
  Authentication::GSS::Provider& provider() { return *provider_; }

 private:
  duz::smart_ptr<Authentication::GSS::Provider> provider_;
  ProviderScope scope_;
};

extern const char* const KRB5_DER;    // 2A 86 48 86 F7 12 01 02 02
extern const char* const SPNEGO_DER;  // 2B 06 01 05 05 02

}  // namespace gss_test
