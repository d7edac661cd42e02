/*
 * Opens MIT's libgssapi_krb5 once and binds its functions by name into one static Mit table, so
 * tests can call MIT directly rather than through the layer's provider. mit() returns that table,
 * or null when the library cannot be opened, and every helper calls through it, so callers check
 * mit() first. Each helper releases the buffers, OIDs, names and credentials MIT hands out before
 * returning plain strings or bytes. Failure is reported as an empty or "<refused>" result rather
 * than as a status.
 */
#include "Authentication/GSS/MitGss.h"

#include <dlfcn.h>
#include <string.h>

#include <sstream>

namespace gss_test {

namespace {

template <class F>
void bind(void* lib, const char* name, F& f) {
  // dlsym gives null for a missing symbol, so that member of the table stays null.
  f = reinterpret_cast<F>(::dlsym(lib, name));
}

Mit* load() {
  // RTLD_NOW resolves every symbol at load, so a library with missing dependencies fails here
  // rather than at a later call.
  void* lib = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW);
  if (lib == nullptr) return nullptr;
  // The table is filled only when the library opens. The handle stays open, since the bound
  // pointers depend on it.
  static Mit m;
  bind(lib, "gss_str_to_oid", m.str_to_oid);
  bind(lib, "gss_oid_to_str", m.oid_to_str);
  bind(lib, "gss_release_oid", m.release_oid);
  bind(lib, "gss_display_status", m.display_status);
  bind(lib, "gss_release_buffer", m.release_buffer);
  bind(lib, "gss_import_name", m.import_name);
  bind(lib, "gss_display_name", m.display_name);
  bind(lib, "gss_release_name", m.release_name);
  bind(lib, "gss_acquire_cred", m.acquire_cred);
  bind(lib, "gss_export_cred", m.export_cred);
  bind(lib, "gss_release_cred", m.release_cred);
  bind(lib, "gss_inquire_cred", m.inquire_cred);
  bind(lib, "gss_init_sec_context", m.init_sec_context);
  bind(lib, "gss_delete_sec_context", m.delete_sec_context);
  return &m;
}

}  // namespace

const Mit* mit() {
  // The function-local static runs load only once, even when first calls are concurrent.
  static Mit* m = load();
  return m;
}

std::string mitOidToDotted(const std::vector<unsigned char>& der) {
  gss_OID_desc oid{OM_uint32(der.size()), const_cast<unsigned char*>(der.data())};
  gss_buffer_desc out{0, nullptr};
  OM_uint32 minor = 0;
  if (mit()->oid_to_str(&minor, &oid, &out) != 0) return "<refused>";
  // "{ 1 2 840 113554 1 2 2 }"
  const char* v = static_cast<char*>(out.value);
  std::istringstream words(std::string(v, ::strnlen(v, out.length)));  // MIT counts the terminator
  mit()->release_buffer(&minor, &out);
  std::string word, dotted;
  // The braces are dropped and the numbers joined with dots, so "{ 1 2 840 113554 1 2 2 }" becomes
  // "1.2.840.113554.1.2.2".
  while (words >> word) {
    if (word == "{" || word == "}") continue;
    if (!dotted.empty()) dotted += '.';
    dotted += word;
  }
  return dotted;
}

std::vector<unsigned char> mitDottedToDer(const std::string& dotted) {
  gss_buffer_desc in{dotted.size(), const_cast<char*>(dotted.data())};
  gss_OID oid = nullptr;
  OM_uint32 minor = 0;
  std::vector<unsigned char> der;
  // A failed conversion or a null OID yields an empty vector.
  if (mit()->str_to_oid(&minor, &in, &oid) != 0 || oid == nullptr) return der;
  const unsigned char* b = static_cast<const unsigned char*>(oid->elements);
  der.assign(b, b + oid->length);
  mit()->release_oid(&minor, &oid);
  return der;
}

std::string mitDisplayStatus(OM_uint32 status, int type, gss_OID mechanism) {
  std::string text;
  OM_uint32 context = 0;
  // The message context starts at 0, and the loop repeats for as long as MIT leaves it nonzero. A
  // failing call ends the loop with the messages gathered so far.
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc msg{0, nullptr};
    if (mit()->display_status(&minor, status, type, mechanism, &context, &msg) != 0) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<char*>(msg.value), msg.length);
    mit()->release_buffer(&minor, &msg);
  } while (context != 0);
  return text;
}

std::string mitDefaultCredentialName(int usage) {
  OM_uint32 minor = 0;
  gss_cred_id_t cred = nullptr;
  // This asks for the default name, indefinite time (0xFFFFFFFF) and the default mechanisms. If no
  // credential is found, the result is an empty text.
  if (mit()->acquire_cred(&minor, nullptr, 0xFFFFFFFFu, nullptr, usage, &cred, nullptr, nullptr) != 0) return "";
  gss_name_t name = nullptr;
  std::string text;
  if (mit()->inquire_cred(&minor, cred, &name, nullptr, nullptr, nullptr) == 0 && name != nullptr) {
    gss_buffer_desc out{0, nullptr};
    if (mit()->display_name(&minor, name, &out, nullptr) == 0) {
      text.assign(static_cast<char*>(out.value), out.length);
      mit()->release_buffer(&minor, &out);
    }
    mit()->release_name(&minor, &name);
  }
  mit()->release_cred(&minor, &cred);
  return text;
}

std::string mitDisplayName(const std::string& name, gss_OID nameType) {
  gss_buffer_desc in{name.size(), const_cast<char*>(name.data())};
  gss_name_t n = nullptr;
  OM_uint32 minor = 0;
  // A refused import reads "<refused>", which keeps it distinct from an empty display.
  if (mit()->import_name(&minor, &in, nameType, &n) != 0) return "<refused>";
  gss_buffer_desc out{0, nullptr};
  std::string text;
  if (mit()->display_name(&minor, n, &out, nullptr) == 0) {
    text.assign(static_cast<char*>(out.value), out.length);
    mit()->release_buffer(&minor, &out);
  }
  mit()->release_name(&minor, &n);
  return text;
}

}  // namespace gss_test
