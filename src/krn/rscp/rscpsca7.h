// Conversions between 7-bit ASCII text (QOR_A7), text characters (QOR_UC)
// and 8-bit bytes (QOR_B8). All three are 8 bits in this build: 7-bit text
// into text is a copy; text into 7-bit text checks, substitutes or counts
// every character with the high bit set (0x80 to 0xFF).
#ifndef KRN_RSCP_RSCPSCA7_H
#define KRN_RSCP_RSCPSCA7_H

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Characters B8ToA7 and UcToA7 replaced; a plain process-wide count without
// lock, so counts from several threads may be lost.
extern long h_ToA7_err_cnt;

// Written for a character with the high bit set.
#define A7_SUBST_CHAR '#'

// Copies the string with its terminator.
void A7sToUcs(QOR_UC* target, const QOR_A7* source);
// Copies count characters (none for count <= 0).
void A7nToUcn(QOR_UC* target, const QOR_A7* source, int count);
// The character when below 0x80, else '#' and the error count grows by one.
QOR_A7 B8ToA7(QOR_B8 c);
QOR_A7 UcToA7(QOR_UC c);
long UcsToA7s_ErrCnt(void);
void UcsToA7s_ErrReset(void);
// Copies and terminates; at the first character with the high bit set the
// target is terminated there and 1 returned; else 0.
int UcsToA7sCheck(QOR_A7* target, const QOR_UC* source);
// Copies count characters; stops at the first with the high bit set and
// returns 1 (no terminator is written); else 0.
int UcnToA7nCheck(QOR_A7* target, const QOR_UC* source, int count);
// Copies and terminates, writing subst ('#' when subst itself has the high
// bit set) for every character with the high bit set.
void UcsToA7sSubst(QOR_A7* target, const QOR_UC* source, QOR_A7 subst);
// The same for count characters, without terminator.
void UcnToA7nSubst(QOR_A7* target, const QOR_UC* source, int count, QOR_A7 subst);
// Copies count characters with '#' for the high ones; no terminator.
void UcnToA7n(QOR_A7* target, const QOR_UC* source, int count);

#ifdef __cplusplus
}
#endif

#endif
