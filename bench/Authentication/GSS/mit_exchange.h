/* The context loop shared by the MIT sides of the GSS benchmarks
 * (mit_context.c, mit_logon.c); C only: it names MIT's own types. */
#ifndef BENCH_AUTHENTICATION_GSS_MIT_EXCHANGE_H
#define BENCH_AUTHENTICATION_GSS_MIT_EXCHANGE_H
#include <gssapi/gssapi.h>

/* Runs the initiator (default credential, Kerberos 5, mutual, replay,
 * confidentiality and integrity, the lifetime given) and the acceptor in
 * turn until both are complete; 1 on success. The contexts and the source
 * name are the caller's to release, the tokens are released here. */
int mit_exchange(gss_name_t target, gss_cred_id_t acceptor_cred, OM_uint32 lifetime, gss_ctx_id_t* init_ctx,
                 gss_ctx_id_t* accept_ctx, gss_name_t* source);
#endif
