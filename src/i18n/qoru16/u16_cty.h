// Classes and simple case mappings of single QOR_UTF16 units, independent of
// the process's locale, from the Unicode 3.1 data of the Basic Multilingual
// Plane. Each function takes an int holding a unit; the classes return 1 or
// 0 (arguments outside 0 to 0xFFFF, negatives included, are in no class), the
// case maps return the mapped unit or the argument unchanged. Pure functions
// over constant data: any thread may call them.
#ifndef I18N_QORU16_U16_CTY_H
#define I18N_QORU16_U16_CTY_H

#ifdef __cplusplus
extern "C" {
#endif

int isupperU16(int c);   // general category Lu
int islowerU16(int c);   // Ll
int isalphaU16(int c);   // Lu Ll Lt Lm Lo
int isalnumU16(int c);   // alpha and Nd Nl No
int isprintU16(int c);   // assigned, not Cc Cf Cs Co
int isgraphU16(int c);   // printable, not U+0020
int ispunctU16(int c);   // printable, not alphanumeric, not U+0020
int isxdigitU16(int c);  // ASCII hex digits only
int isspaceU16(int c);
int iscntrlU16(int c);   // Cc Cf Zl Zp
int tolowerU16(int c);
int toupperU16(int c);

#ifdef __cplusplus
}
#endif

#endif
