/* The GSS exchange of one Kerberos logon written against MIT's GSS-API
 * directly: the peer of the logon benchmark. The same library calls as the
 * two managers' methods make: the client names the principal of its default
 * credential, the server names its service (host-based name canonicalised
 * for Kerberos 5), the client imports that name as its target, the server
 * acquires its credential, both run the context establishment until each
 * is complete, and the server displays the authenticated principal. */
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <string.h>

#include "Authentication/GSS/mit_exchange.h"
#include "mit_logon.h"

/* The display text and type of a name; 0 on failure. */
static int shown(gss_name_t name, gss_buffer_desc* text, gss_OID* type) {
  OM_uint32 minor;
  return gss_display_name(&minor, name, text, type) == GSS_S_COMPLETE && text->length != 0;
}

int mit_logon(void) {
  OM_uint32 minor;
  gss_OID_set_desc mechs = {1, (gss_OID)gss_mech_krb5};
  gss_cred_id_t client_cred = GSS_C_NO_CREDENTIAL, acceptor_cred = GSS_C_NO_CREDENTIAL;
  gss_name_t client_name = GSS_C_NO_NAME, service = GSS_C_NO_NAME, canonical = GSS_C_NO_NAME;
  gss_name_t target = GSS_C_NO_NAME, source = GSS_C_NO_NAME;
  gss_buffer_desc principal = GSS_C_EMPTY_BUFFER, spn = GSS_C_EMPTY_BUFFER, peer = GSS_C_EMPTY_BUFFER;
  gss_buffer_desc host = {14, (void*)"host@localhost"};
  gss_ctx_id_t init_ctx = GSS_C_NO_CONTEXT, accept_ctx = GSS_C_NO_CONTEXT;
  gss_OID type = GSS_C_NO_OID;
  int ok = 0;

  /* Client: its principal (message 1). */
  if (gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &client_cred, NULL, NULL) !=
      GSS_S_COMPLETE)
    goto done;
  if (gss_inquire_cred(&minor, client_cred, &client_name, NULL, NULL, NULL) != GSS_S_COMPLETE) goto done;
  if (!shown(client_name, &principal, &type)) goto done;
  /* Server: its service name (message 2). */
  if (gss_import_name(&minor, &host, GSS_C_NT_HOSTBASED_SERVICE, &service) != GSS_S_COMPLETE) goto done;
  if (gss_canonicalize_name(&minor, service, (gss_OID)gss_mech_krb5, &canonical) != GSS_S_COMPLETE) goto done;
  if (!shown(canonical, &spn, &type)) goto done;
  /* Client: the target; server: its credential; then the context. */
  if (gss_import_name(&minor, &spn, type, &target) != GSS_S_COMPLETE) goto done;
  if (gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &acceptor_cred, NULL, NULL) !=
      GSS_S_COMPLETE)
    goto done;
  if (!mit_exchange(target, acceptor_cred, 0, &init_ctx, &accept_ctx, &source)) goto done;
  ok = shown(source, &peer, NULL) && peer.length == principal.length &&
       memcmp(peer.value, principal.value, peer.length) == 0;

done:
  gss_release_buffer(&minor, &peer);
  gss_release_buffer(&minor, &spn);
  gss_release_buffer(&minor, &principal);
  if (init_ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &init_ctx, GSS_C_NO_BUFFER);
  if (accept_ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &accept_ctx, GSS_C_NO_BUFFER);
  if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  if (canonical != GSS_C_NO_NAME) gss_release_name(&minor, &canonical);
  if (service != GSS_C_NO_NAME) gss_release_name(&minor, &service);
  if (client_name != GSS_C_NO_NAME) gss_release_name(&minor, &client_name);
  if (client_cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &client_cred);
  if (acceptor_cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &acceptor_cred);
  return ok;
}
