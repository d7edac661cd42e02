// 7-bit ASCII conversions.
#include "krn/rscp/rscpsca7.h"

#include <string.h>

long h_ToA7_err_cnt = 0;

namespace {

// The cast makes the test independent of whether char is signed; bytes 0x80 to 0xFF count as high.
bool high(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }

// Keeps the replacement itself within 7 bits.
QOR_A7 valid_subst(QOR_A7 subst) { return high(subst) ? A7_SUBST_CHAR : subst; }

// Shared by B8ToA7 and UcToA7; only a high byte raises the error count.
QOR_A7 count_subst(char c) {
  if (!high(c)) return c;
  ++h_ToA7_err_cnt;
  return A7_SUBST_CHAR;
}

}  // namespace

extern "C" {

void A7sToUcs(QOR_UC* target, const QOR_A7* source) { strcpy(target, source); }

void A7nToUcn(QOR_UC* target, const QOR_A7* source, int count) {
  if (count > 0) memcpy(target, source, static_cast<size_t>(count));
}

QOR_A7 B8ToA7(QOR_B8 c) { return count_subst(c); }
QOR_A7 UcToA7(QOR_UC c) { return count_subst(c); }

long UcsToA7s_ErrCnt(void) { return h_ToA7_err_cnt; }
void UcsToA7s_ErrReset(void) { h_ToA7_err_cnt = 0; }

int UcsToA7sCheck(QOR_A7* target, const QOR_UC* source) {
  for (;; ++target, ++source) {
    if (high(*source)) {
      *target = 0;
      return 1;
    }
    // Each character is stored before its test for zero, so the terminator is copied and ends the
    // loop with 0.
    if ((*target = *source) == 0) return 0;
  }
}

int UcnToA7nCheck(QOR_A7* target, const QOR_UC* source, int count) {
  for (int i = 0; i < count; ++i) {
    if (high(source[i])) return 1;
    target[i] = source[i];
  }
  return 0;
}

void UcsToA7sSubst(QOR_A7* target, const QOR_UC* source, QOR_A7 subst) {
  const QOR_A7 s = valid_subst(subst);
  // The source's terminator ends the loop and is written after it.
  for (; *source; ++target, ++source) *target = high(*source) ? s : *source;
  *target = 0;
}

void UcnToA7nSubst(QOR_A7* target, const QOR_UC* source, int count, QOR_A7 subst) {
  const QOR_A7 s = valid_subst(subst);
  for (int i = 0; i < count; ++i) target[i] = high(source[i]) ? s : source[i];
}

void UcnToA7n(QOR_A7* target, const QOR_UC* source, int count) {
  UcnToA7nSubst(target, source, count, A7_SUBST_CHAR);
}

}  // extern "C"
