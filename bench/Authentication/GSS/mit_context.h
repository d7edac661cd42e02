/* The MIT side of the GSS benchmark (mit_context.c). */
#ifndef BENCH_AUTHENTICATION_GSS_MIT_CONTEXT_H
#define BENCH_AUTHENTICATION_GSS_MIT_CONTEXT_H
#ifdef __cplusplus
extern "C" {
#endif
/* One complete context establishment; 1 on success. */
int mit_establish(void);
#ifdef __cplusplus
}
#endif
#endif
