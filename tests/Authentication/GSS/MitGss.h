// MIT's GSS-API called directly (looked up in the library by the test, not
// through the provider): the peer the tests compare the layer with.
#pragma once

#include <string>
#include <vector>

#include "Authentication/GSS/GssApi.hpp"

namespace gss_test {

struct Mit {
  OM_uint32 (*str_to_oid)(OM_uint32*, gss_buffer_t, gss_OID*);
  OM_uint32 (*oid_to_str)(OM_uint32*, gss_OID, gss_buffer_t);
  OM_uint32 (*release_oid)(OM_uint32*, gss_OID*);
  OM_uint32 (*display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t);
  OM_uint32 (*release_buffer)(OM_uint32*, gss_buffer_t);
  OM_uint32 (*import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
  OM_uint32 (*display_name)(OM_uint32*, gss_name_t, gss_buffer_t, gss_OID*);
  OM_uint32 (*release_name)(OM_uint32*, gss_name_t*);
  OM_uint32 (*acquire_cred)(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                            gss_OID_set*, OM_uint32*);
  OM_uint32 (*export_cred)(OM_uint32*, gss_cred_id_t, gss_buffer_t);
  OM_uint32 (*release_cred)(OM_uint32*, gss_cred_id_t*);
  OM_uint32 (*inquire_cred)(OM_uint32*, gss_cred_id_t, gss_name_t*, OM_uint32*, gss_cred_usage_t*, gss_OID_set*);
  OM_uint32 (*init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32, OM_uint32,
                                gss_channel_bindings_t, gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*, OM_uint32*);
  OM_uint32 (*delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
};

// The functions, or null when the library cannot be opened.
const Mit* mit();

// MIT's dotted text of DER contents bytes ("{ 1 2 840 ... }" made dotted).
std::string mitOidToDotted(const std::vector<unsigned char>& der);
// MIT's DER contents bytes of dotted text; empty when MIT refuses it.
std::vector<unsigned char> mitDottedToDer(const std::string& dotted);
// Every message gss_display_status gives for status, joined with "; ".
std::string mitDisplayStatus(OM_uint32 status, int type, gss_OID mechanism);
// The text of the name of a default credential of usage (GSS_C_INITIATE...)
// as MIT shows it; empty when none.
std::string mitDefaultCredentialName(int usage);
// The text of name imported as nameType and displayed by MIT.
std::string mitDisplayName(const std::string& name, gss_OID nameType);

}  // namespace gss_test
