/* One Kerberos 5 context establishment written against MIT's GSS-API
 * directly: the peer of the GSS layer's benchmark. Same steps as the layer's
 * side: import the target name, acquire the acceptor's credential, run the
 * initiator and the acceptor in turn until both are complete, display the
 * initiator's name, release everything. */
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <string.h>

#include "mit_context.h"
#include "mit_exchange.h"

/* Alternates the two sides, feeding each the other's last token. For Kerberos with mutual
   authentication, in round 1 the initiator continues with its token and the acceptor answers. In
   round 2 the initiator completes on that answer and the both-complete check ends the loop, so two
   of the four allowed rounds are used. */
int mit_exchange(gss_name_t target, gss_cred_id_t acceptor_cred, OM_uint32 lifetime, gss_ctx_id_t* init_ctx,
                 gss_ctx_id_t* accept_ctx, gss_name_t* source) {
  OM_uint32 minor, flags = 0;
  gss_buffer_desc init_token = GSS_C_EMPTY_BUFFER, accept_token = GSS_C_EMPTY_BUFFER;
  /* Both start at CONTINUE_NEEDED so that the both-complete check cannot end the loop before the
     acceptor has run once. */
  OM_uint32 init_status = GSS_S_CONTINUE_NEEDED, accept_status = GSS_S_CONTINUE_NEEDED;
  int rounds = 0;

  while (rounds++ < 4) {
    /* Frees the previous round's token, which the acceptor has already consumed. */
    gss_release_buffer(&minor, &init_token);
    init_status =
        gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, init_ctx, target, (gss_OID)gss_mech_krb5,
                             GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG, lifetime,
                             GSS_C_NO_CHANNEL_BINDINGS, &accept_token, NULL, &init_token, &flags, NULL);
    if (GSS_ERROR(init_status)) break;
    if (init_status == GSS_S_COMPLETE && accept_status == GSS_S_COMPLETE) break;
    /* The initiator has read the acceptor's reply, so it can be freed before the acceptor writes a
       new one. */
    gss_release_buffer(&minor, &accept_token);
    accept_status = gss_accept_sec_context(&minor, accept_ctx, acceptor_cred, &init_token, GSS_C_NO_CHANNEL_BINDINGS,
                                           source, NULL, &accept_token, &flags, NULL, NULL);
    if (GSS_ERROR(accept_status)) break;
    /* The initiator needs nothing more and the acceptor sent nothing, so another round would have
       no input. */
    if (init_status == GSS_S_COMPLETE && accept_token.length == 0) break;
  }
  gss_release_buffer(&minor, &init_token);
  gss_release_buffer(&minor, &accept_token);
  /* Returns 1 only when both sides completed. An error, or four rounds without completion, gives
     0, and the contexts still go back to the caller. */
  return init_status == GSS_S_COMPLETE && accept_status == GSS_S_COMPLETE;
}

int mit_establish(void) {
  OM_uint32 major, minor;
  gss_buffer_desc name_text = {14, (void*)"host@localhost"};
  gss_name_t target = GSS_C_NO_NAME, source = GSS_C_NO_NAME;
  gss_cred_id_t acceptor_cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t init_ctx = GSS_C_NO_CONTEXT, accept_ctx = GSS_C_NO_CONTEXT;
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  gss_OID_set_desc mechs = {1, (gss_OID)gss_mech_krb5};
  int ok = 0;

  /* Every failure jumps to done, which releases only the handles that were set, so the same
     cleanup works after any step. */
  if (gss_import_name(&minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, &target) != GSS_S_COMPLETE) goto done;
  if (gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &acceptor_cred, NULL, NULL) !=
      GSS_S_COMPLETE)
    goto done;
  if (!mit_exchange(target, acceptor_cred, GSS_C_INDEFINITE, &init_ctx, &accept_ctx, &source)) goto done;
  major = gss_display_name(&minor, source, &shown, NULL);
  ok = major == GSS_S_COMPLETE && shown.length != 0;

done:
  gss_release_buffer(&minor, &shown);
  if (init_ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &init_ctx, GSS_C_NO_BUFFER);
  if (accept_ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &accept_ctx, GSS_C_NO_BUFFER);
  if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  if (acceptor_cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &acceptor_cred);
  return ok;
}
