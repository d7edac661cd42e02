/* The MIT side of the Kerberos logon benchmark (mit_logon.c). */
#ifndef BENCH_AUTHENTICATION_MANAGER_MIT_LOGON_H
#define BENCH_AUTHENTICATION_MANAGER_MIT_LOGON_H
#ifdef __cplusplus
extern "C" {
#endif
/* The GSS calls of one whole logon; 1 on success. */
int mit_logon(void);
#ifdef __cplusplus
}
#endif
#endif
