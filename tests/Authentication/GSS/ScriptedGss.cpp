/*
 * Implements a fake GSS-API function table whose answers come from one shared Script. Each
 * function bumps Script::calls, returns the status or bytes the test set, and records what it was
 * handed. Names, credentials and contexts are addresses of static chars, so they can be told apart
 * by identity alone. Buffers the fake fills are malloc'd and freed in release_buffer. resetScript
 * restores the defaults, with Kerberos 5 as the only mechanism. ProviderScope swaps a provider
 * into the Manager singleton for its lifetime, and ScriptedProvider installs a ProviderGSSAPI
 * built over this table that way.
 */
#include "Authentication/GSS/ScriptedGss.h"

#include <cstdlib>
#include <cstring>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ProviderGSSAPI.hpp"

namespace gss_test {

// Neither byte string contains a NUL, so a std::string built from one of them, as in resetScript,
// keeps every byte.
const char* const KRB5_DER = "\x2A\x86\x48\x86\xF7\x12\x01\x02\x02";
const char* const SPNEGO_DER = "\x2B\x06\x01\x05\x05\x02";

namespace {

using Authentication::GSS::GSS_S_FAILURE;

Script s_script;
// These chars are used only for their addresses, as opaque handles the layer passes back.
// import_cred and inquire_cred compare against them.
char s_serviceName, s_userName, s_cred, s_serviceCred, s_context;

// The call index is clamped to the last entry, so {1, 0} answers 1 on the first call and 0 on
// every later one. The vector needs at least one entry.
OM_uint32 pick(const std::vector<OM_uint32>& statuses, int call) {
  return statuses[size_t(call) < statuses.size() ? size_t(call) : statuses.size() - 1];
}

void fill(gss_buffer_t out, const std::string& bytes) {
  out->length = bytes.size();
  // One byte more than needed, so an empty string still gets a block to free.
  out->value = std::malloc(bytes.size() + 1);
  std::memcpy(out->value, bytes.data(), bytes.size());
}

// In "return COUNT, 0;" the comma operator first counts the call and then yields the status.
#define COUNT ++s_script.calls

OM_uint32 indicate_mechs(OM_uint32* minor, gss_OID_set* set) {
  COUNT;
  *minor = 0;
  gss_OID_set s = static_cast<gss_OID_set>(std::malloc(sizeof(gss_OID_set_desc)));
  s->count = s_script.mechanisms.size();
  // Each entry points into the script's mechanism strings. The script's mechanisms must stay
  // unchanged while the set is alive.
  s->elements = static_cast<gss_OID>(std::calloc(s->count + 1, sizeof(gss_OID_desc)));
  for (size_t i = 0; i < s->count; ++i) {
    s->elements[i].length = OM_uint32(s_script.mechanisms[i].size());
    s->elements[i].elements = const_cast<char*>(s_script.mechanisms[i].data());
  }
  *set = s;
  return 0;
}
OM_uint32 release_oid(OM_uint32*, gss_OID*) { return COUNT, 0; }
OM_uint32 release_oid_set(OM_uint32*, gss_OID_set* set) {
  COUNT;
  if (*set != nullptr) {
    // Only the array and the set header are freed; the entries' bytes belong to the script.
    std::free((*set)->elements);
    std::free(*set);
    *set = nullptr;
  }
  return 0;
}
OM_uint32 import_name(OM_uint32* minor, gss_buffer_t, gss_OID, gss_name_t* name) {
  COUNT;
  *minor = 9;
  if (s_script.nameImportMajor != 0) return s_script.nameImportMajor;
  *name = reinterpret_cast<gss_name_t>(&s_userName);
  return 0;
}
OM_uint32 export_name(OM_uint32*, gss_name_t, gss_buffer_t) { return COUNT, GSS_S_FAILURE; }
OM_uint32 release_name(OM_uint32*, gss_name_t* name) {
  COUNT;
  *name = nullptr;
  return 0;
}
OM_uint32 canonicalize_name(OM_uint32*, gss_name_t, gss_OID, gss_name_t*) { return COUNT, GSS_S_FAILURE; }
OM_uint32 acquire_cred(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t* cred,
                       gss_OID_set*, OM_uint32*) {
  COUNT;
  *cred = reinterpret_cast<gss_cred_id_t>(&s_cred);
  return 0;
}
OM_uint32 acquire_cred_impersonate_name(OM_uint32* minor, gss_cred_id_t, gss_name_t, OM_uint32, gss_OID_set,
                                        gss_cred_usage_t, gss_cred_id_t* cred, gss_OID_set*, OM_uint32*) {
  COUNT;
  *minor = 0;
  if (s_script.impersonateMajor != 0) return s_script.impersonateMajor;
  *cred = reinterpret_cast<gss_cred_id_t>(&s_cred);
  return 0;
}
OM_uint32 store_cred(OM_uint32*, gss_cred_id_t, gss_cred_usage_t, gss_OID, OM_uint32, OM_uint32, gss_OID_set*,
                     gss_cred_usage_t*) {
  return COUNT, GSS_S_FAILURE;
}
OM_uint32 import_cred(OM_uint32* minor, gss_buffer_t token, gss_cred_id_t* cred) {
  COUNT;
  *minor = 0;
  // The token is recorded before the answer is chosen, so refused imports are recorded too.
  s_script.imported.push_back(std::string(static_cast<const char*>(token->value), token->length));
  if (s_script.importMajor != 0) return s_script.importMajor;
  // A credential whose first byte is 01 is the service's.
  const bool service = token->length != 0 && static_cast<const char*>(token->value)[0] == 1;
  *cred = reinterpret_cast<gss_cred_id_t>(service ? &s_serviceCred : &s_cred);
  return 0;
}
OM_uint32 export_cred(OM_uint32* minor, gss_cred_id_t, gss_buffer_t token) {
  COUNT;
  *minor = 7;
  if (s_script.exportMajor != 0) return s_script.exportMajor;
  fill(token, s_script.exportBytes);
  return 0;
}
OM_uint32 release_cred(OM_uint32*, gss_cred_id_t* cred) {
  COUNT;
  ++s_script.releaseCredCalls;
  *cred = nullptr;
  return 0;
}
OM_uint32 inquire_cred(OM_uint32* minor, gss_cred_id_t cred, gss_name_t* name, OM_uint32*, gss_cred_usage_t*,
                       gss_OID_set* mechs) {
  COUNT;
  *minor = 3;
  // A failing inquiry returns before touching name or mechs.
  if (s_script.inquireMajor != 0) return s_script.inquireMajor;
  if (name != nullptr)
    *name = reinterpret_cast<gss_name_t>(cred == reinterpret_cast<gss_cred_id_t>(&s_serviceCred) ? &s_serviceName
                                                                                                 : &s_userName);
  if (mechs != nullptr) *mechs = nullptr;
  return 0;
}
OM_uint32 compare_name(OM_uint32* minor, gss_name_t, gss_name_t, int* equal) {
  COUNT;
  *minor = 4;
  *equal = s_script.namesEqual ? 1 : 0;
  // The scripted equality is written even when compareMajor reports a failure.
  return s_script.compareMajor;
}
OM_uint32 display_name(OM_uint32*, gss_name_t name, gss_buffer_t out, gss_OID* type) {
  COUNT;
  fill(out, name == reinterpret_cast<gss_name_t>(&s_serviceName) ? "svc@TEST" : "user@TEST");
  if (type != nullptr) *type = nullptr;
  return 0;
}
OM_uint32 release_buffer(OM_uint32*, gss_buffer_t buffer) {
  COUNT;
  // A released buffer counts as wiped when its length matches the exported bytes and every byte is
  // zero. Any buffer of that length qualifies, so tests should release no other buffer of the same
  // size.
  if (buffer->value != nullptr && buffer->length == s_script.exportBytes.size() && buffer->length != 0 &&
      s_script.exportMajor == 0) {
    const char* b = static_cast<const char*>(buffer->value);
    bool zero = true;
    for (size_t i = 0; i < buffer->length; ++i) zero = zero && b[i] == 0;
    if (zero) s_script.exportReleasedWiped = true;
  }
  std::free(buffer->value);
  buffer->value = nullptr;
  buffer->length = 0;
  return 0;
}
OM_uint32 init_sec_context(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* ctx, gss_name_t, gss_OID, OM_uint32,
                           OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID* actual, gss_buffer_t out,
                           OM_uint32* flags, OM_uint32*) {
  COUNT;
  // initCalls moves on each call, so the status sequence advances per call of this function alone.
  const OM_uint32 status = pick(s_script.initStatuses, s_script.initCalls++);
  *minor = s_script.initMinor;
  *ctx = reinterpret_cast<gss_ctx_id_t>(&s_context);
  if (actual != nullptr) *actual = nullptr;
  if (flags != nullptr) *flags = 12;
  // Only statuses 0 and 1 (complete and continue-needed) produce an output token; other statuses
  // leave out untouched.
  if (status <= 1) fill(out, "init-token");
  return status;
}
OM_uint32 accept_sec_context(OM_uint32* minor, gss_ctx_id_t* ctx, gss_cred_id_t, gss_buffer_t, gss_channel_bindings_t,
                             gss_name_t* source, gss_OID*, gss_buffer_t out, OM_uint32* flags, OM_uint32*,
                             gss_cred_id_t* delegated) {
  COUNT;
  const OM_uint32 status = pick(s_script.acceptStatuses, s_script.acceptCalls++);
  *minor = s_script.acceptMinor;
  *ctx = reinterpret_cast<gss_ctx_id_t>(&s_context);
  if (source != nullptr) *source = reinterpret_cast<gss_name_t>(&s_userName);
  if (flags != nullptr) *flags = 12;
  if (status <= 1) fill(out, "accept-token");
  // A delegated credential is handed out only on final success, and only when the script allows
  // it.
  if (status == 0 && s_script.acceptDelivers && delegated != nullptr)
    *delegated = reinterpret_cast<gss_cred_id_t>(&s_cred);
  return status;
}
OM_uint32 delete_sec_context(OM_uint32*, gss_ctx_id_t* ctx, gss_buffer_t) {
  COUNT;
  *ctx = nullptr;
  return 0;
}
OM_uint32 inquire_context(OM_uint32*, gss_ctx_id_t, gss_name_t*, gss_name_t*, OM_uint32*, gss_OID*, OM_uint32*, int*,
                          int*) {
  return COUNT, GSS_S_FAILURE;
}
OM_uint32 wrap(OM_uint32*, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t, int*, gss_buffer_t) {
  return COUNT, GSS_S_FAILURE;
}
OM_uint32 unwrap(OM_uint32*, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, int*, gss_qop_t*) {
  return COUNT, GSS_S_FAILURE;
}
OM_uint32 get_mic(OM_uint32*, gss_ctx_id_t, gss_qop_t, gss_buffer_t, gss_buffer_t) { return COUNT, GSS_S_FAILURE; }
OM_uint32 verify_mic(OM_uint32*, gss_ctx_id_t, gss_buffer_t, gss_buffer_t, gss_qop_t*) { return COUNT, GSS_S_FAILURE; }
OM_uint32 display_status(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t out) {
  COUNT;
  fill(out, "scripted status");
  return 0;
}

// The table is aggregate-initialised by position, so this order has to match the member order of
// GSS_API.
const Authentication::GSS::GSS_API s_table = {indicate_mechs,
                                              release_oid,
                                              release_oid_set,
                                              import_name,
                                              export_name,
                                              release_name,
                                              canonicalize_name,
                                              acquire_cred,
                                              acquire_cred_impersonate_name,
                                              store_cred,
                                              import_cred,
                                              export_cred,
                                              release_cred,
                                              inquire_cred,
                                              compare_name,
                                              display_name,
                                              release_buffer,
                                              init_sec_context,
                                              accept_sec_context,
                                              delete_sec_context,
                                              inquire_context,
                                              wrap,
                                              unwrap,
                                              get_mic,
                                              verify_mic,
                                              display_status};

}  // namespace

Script& script() { return s_script; }

void resetScript() {
  // The whole script is replaced, counters included, so each test starts from zero calls.
  s_script = Script();
  s_script.mechanisms = {KRB5_DER};
}

const Authentication::GSS::GSS_API& scriptedTable() { return s_table; }

// exchangeProviderForTesting returns the provider it displaced; that provider is kept to be put
// back by the destructor.
ProviderScope::ProviderScope(duz::smart_ptr<Authentication::GSS::Provider> provider)
    : previous_(Authentication::GSS::Manager::getInstance()->exchangeProviderForTesting(provider)) {}

ProviderScope::~ProviderScope() { Authentication::GSS::Manager::getInstance()->exchangeProviderForTesting(previous_); }

// provider_ is declared before scope_, so it is built first and outlives the scope. The previous
// provider is back in place before the scripted one is released.
ScriptedProvider::ScriptedProvider()
    : provider_(Authentication::GSS::ProviderGSSAPI::create(scriptedTable())), scope_(provider_) {}

}  // namespace gss_test
