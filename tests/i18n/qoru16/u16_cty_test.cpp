/*
 * Tests the U16 character-class and case-mapping functions over the whole 16-bit range and at
 * chosen units. Totals over 0 to 0xFFFF check class sizes and how many units each mapping changes,
 * while case tables pin single units. Inputs below 0 or above 0xFFFF have no class and map to
 * themselves.
 */
#include "i18n/qoru16/u16_cty.h"

#include <gtest/gtest.h>

namespace {

// Sums f over all 65536 units, so the totals below hold as counts only because members return 1.
int count_units(int (*f)(int)) {
  int n = 0;
  for (int c = 0; c <= 0xFFFF; ++c) n += f(c);
  return n;
}

// The set-bit counts by which the Unicode 3.1 data is known.
TEST(U16Classes, CountsFixTheUnicodeVersion) {
  // Any change to the class tables shifts one of these totals.
  EXPECT_EQ(count_units(isupperU16), 687);
  EXPECT_EQ(count_units(islowerU16), 805);
  EXPECT_EQ(count_units(isalphaU16), 45445);
  EXPECT_EQ(count_units(isalnumU16), 45876);
  EXPECT_EQ(count_units(isprintU16), 49172);
  EXPECT_EQ(count_units(isgraphU16), 49171);
}

TEST(U16Classes, PairCountsFixTheSimpleMappings) {
  int lower = 0, upper = 0;
  // Counts units that each mapping changes: 697 under tolower, 707 under toupper.
  for (int c = 0; c <= 0xFFFF; ++c) {
    lower += tolowerU16(c) != c;
    upper += toupperU16(c) != c;
  }
  EXPECT_EQ(lower, 697);
  EXPECT_EQ(upper, 707);
}

struct ClassCase {
  int (*f)(int);
  const char* name;
  int c;
  int expected;
};

TEST(U16Classes, TellingUnits) {
  // Edge units: 0x200B is both printable and space, 0x00A0 is punctuation and graph but not
  // control, and the titlecase 0x01C5 is not upper.
  const ClassCase cases[] = {
      {isalphaU16, "isalpha", 0x03F4, 1},  {isalphaU16, "isalpha", 0x0220, 0},
      {isupperU16, "isupper", 0x2102, 1},  {isprintU16, "isprint", 0x00AD, 1},
      {isprintU16, "isprint", 0x200B, 1},  {isprintU16, "isprint", 0x200C, 0},
      {isprintU16, "isprint", 0xE000, 0},  {isprintU16, "isprint", 0xD800, 0},
      {isprintU16, "isprint", 0x2028, 1},  {isprintU16, "isprint", 0x0378, 0},
      {isspaceU16, "isspace", 0x200B, 1},  {isspaceU16, "isspace", 0x205F, 0},
      {isspaceU16, "isspace", 0x001C, 1},  {isspaceU16, "isspace", 0x0085, 1},
      {ispunctU16, "ispunct", 0x00A0, 1},  {ispunctU16, "ispunct", 0x3000, 1},
      {ispunctU16, "ispunct", 0x0020, 0},  {ispunctU16, "ispunct", 0x0301, 1},
      {ispunctU16, "ispunct", 'A', 0},     {ispunctU16, "ispunct", '!', 1},
      {isgraphU16, "isgraph", 0x0020, 0},  {isgraphU16, "isgraph", 0x00A0, 1},
      {iscntrlU16, "iscntrl", 0x2028, 1},  {iscntrlU16, "iscntrl", -5, 0},
      {iscntrlU16, "iscntrl", 0x070F, 1},  {iscntrlU16, "iscntrl", 0xFEFF, 1},
      {iscntrlU16, "iscntrl", 0x00A0, 0},  {isxdigitU16, "isxdigit", 0xFF10, 0},
      {isxdigitU16, "isxdigit", 'F', 1},   {isxdigitU16, "isxdigit", 'g', 0},
      {isalnumU16, "isalnum", 0x0660, 1},  {isalnumU16, "isalnum", 0x00B2, 1},
      {islowerU16, "islower", 0x00DF, 1},  {isupperU16, "isupper", 0x01C5, 0},
      // Outside the tables: no class, no read beyond them.
      {isalphaU16, "isalpha", 0x10041, 0}, {isprintU16, "isprint", -1, 0},
      {isupperU16, "isupper", 0x7FFFFFFF, 0},
  };
  // std::hex prints the failing unit in hex.
  for (const ClassCase& k : cases)
    EXPECT_EQ(k.f(k.c), k.expected) << k.name << "(0x" << std::hex << k.c << ")";
}

struct MapCase {
  int (*f)(int);
  const char* name;
  int c;
  int expected;
};

TEST(U16CaseMap, SimpleMappingsOfUnicode31) {
  // Mappings need not round-trip: 0x0130 lowers to 'i' but 'i' uppers to 'I', 0x01C5 lowers to
  // 0x01C6 and uppers to 0x01C4, and 0x00DF stays unchanged under toupper.
  const MapCase cases[] = {
      {tolowerU16, "tolower", 0x0130, 0x0069}, {toupperU16, "toupper", 0x0069, 0x0049},
      {toupperU16, "toupper", 0x00DF, 0x00DF}, {toupperU16, "toupper", 0x0149, 0x0149},
      {toupperU16, "toupper", 0x0131, 0x0049}, {toupperU16, "toupper", 0x017F, 0x0053},
      {toupperU16, "toupper", 0x00B5, 0x039C}, {toupperU16, "toupper", 0x0345, 0x0399},
      {toupperU16, "toupper", 0x1FBE, 0x0399}, {toupperU16, "toupper", 0x00FF, 0x0178},
      {tolowerU16, "tolower", 0x01C4, 0x01C6}, {tolowerU16, "tolower", 0x01C5, 0x01C6},
      {toupperU16, "toupper", 0x01C5, 0x01C4}, {toupperU16, "toupper", 0x01C6, 0x01C4},
      {toupperU16, "toupper", 0x1F80, 0x1F88}, {toupperU16, "toupper", 0x1FB3, 0x1FBC},
      {tolowerU16, "tolower", 0x03F4, 0x03B8}, {toupperU16, "toupper", 0x03F5, 0x0395},
      {toupperU16, "toupper", 0x03F2, 0x03A3}, {tolowerU16, "tolower", 0x2126, 0x03C9},
      {tolowerU16, "tolower", 0x212A, 0x006B}, {tolowerU16, "tolower", 0x212B, 0x00E5},
      {toupperU16, "toupper", 0x03C9, 0x03A9}, {toupperU16, "toupper", 0x006B, 0x004B},
      {tolowerU16, "tolower", 0x0220, 0x0220}, {tolowerU16, "tolower", 0x10A0, 0x10A0},
      {tolowerU16, "tolower", 0x03D8, 0x03D8}, {toupperU16, "toupper", 0x048B, 0x048B},
      {tolowerU16, "tolower", 0x0500, 0x0500}, {tolowerU16, "tolower", 0x2132, 0x2132},
      {toupperU16, "toupper", 0x0180, 0x0180}, {tolowerU16, "tolower", 0xFF21, 0xFF41},
      {tolowerU16, "tolower", 'Q', 'q'},       {toupperU16, "toupper", 'q', 'Q'},
      {tolowerU16, "tolower", '@', '@'},       {toupperU16, "toupper", 0x7F, 0x7F},
      {tolowerU16, "tolower", 0x10041, 0x10041}, {tolowerU16, "tolower", -1, -1},
      {toupperU16, "toupper", 0x10061, 0x10061}, {toupperU16, "toupper", -0xFF41, -0xFF41},
  };
  for (const MapCase& k : cases)
    EXPECT_EQ(k.f(k.c), k.expected) << k.name << "(0x" << std::hex << k.c << ")";
}

}  // namespace
