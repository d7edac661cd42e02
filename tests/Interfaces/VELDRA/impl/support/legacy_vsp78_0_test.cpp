/*
 * Tests the legacy converter sp78convertString and its code-page variants. Each Case row gives
 * source encoding and bytes, target encoding, target room, whether to add a terminator, and the
 * expected result, written bytes and count of parsed source bytes; run converts the hex text into
 * a buffer with four guard bytes behind the room and fails if any guard changed. Further tests
 * cover null arguments, a descriptor whose EncodingType matches no converter, the error texts, and
 * code-page tables on the single-byte side.
 */
#include "Interfaces/VELDRA/impl/support/legacy_vsp78_0.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::legacy;
using support_test::hex;
using support_test::show;

namespace {

// in and out are hex bytes separated by spaces; parsed is the number of source bytes consumed,
// which can stop short of the input on an error or a full target.
struct Case {
  const tsp77encoding* src;
  const char* in;
  const tsp77encoding* dest;
  unsigned room;
  bool terminate;
  tsp78ConversionResult result;
  const char* out;
  unsigned parsed;
};

std::string run(const Case& c, tsp78ConversionResult& r, unsigned& parsed) {
  std::string in = hex(c.in);
  // The guard bytes 0xEE behind the room must survive every conversion; only the written bytes are
  // returned for comparison.
  std::string out(c.room + 4, '\xEE');
  unsigned written = 0;
  r = sp78convertString(c.dest, &out[0], c.room, &written, c.terminate, c.src, in.data(),
                        static_cast<unsigned>(in.size()), &parsed);
  EXPECT_EQ(std::string(4, '\xEE'), out.substr(c.room)) << "wrote past the target";
  return out.substr(0, written);
}

// Results, written bytes and parsed counts of the matrix cells, with capped
// targets and cut, corrupted and terminated sources.
TEST(ConverterMatrix, Cases) {
  const auto A = sp77encodingAscii, U2 = sp77encodingUCS2, U2L = sp77encodingUCS2Swapped, U8 = sp77encodingUTF8,
             U4 = sp77encodingUCS4, U4L = sp77encodingUCS4Swapped, C8 = sp77encodingCESU8;
  // One row per matrix cell. The written bytes are the prefix converted before the result was
  // decided, e.g. ASCII "61 E9" into UTF-8 with room 2: the first byte fits as one byte, the
  // second needs two, so the result is TargetExhausted with 1 byte written and 1 parsed. A
  // four-byte UTF-8 sequence becomes six CESU-8 bytes and back, and an empty source with room 0 is
  // TargetExhausted while room 4 with terminate writes only the two-byte zero.
  const Case cases[] = {
      {A, "61 E9", U8, 3, false, sp78_Ok, "61 C3 A9", 2},
      {A, "61 E9", U8, 2, false, sp78_TargetExhausted, "61", 1},
      {U8, "F0 9F 98 80", C8, 6, false, sp78_Ok, "ED A0 BD ED B8 80", 4},
      {C8, "ED A0 BD ED B8 80", U8, 4, false, sp78_Ok, "F0 9F 98 80", 6},
      {U2, "D8 3D DE 00", U8, 8, false, sp78_Ok, "F0 9F 98 80", 4},
      {U2, "D8 3D DE 00", C8, 8, false, sp78_Ok, "ED A0 BD ED B8 80", 4},
      {U8, "E2 82 AC", A, 4, false, sp78_Ok, "3F", 3},
      {U8, "C3 A9", A, 4, false, sp78_Ok, "E9", 2},
      {U8, "80", A, 4, false, sp78_SourceCorrupted, "", 0},
      {U2, "00 41 20 AC", A, 4, false, sp78_SourceCorrupted, "41", 4},
      {U2, "00 41 D8 3D", U4, 8, false, sp78_BadSourceEncoding, "00 00 00 41", 2},
      {U4L, "41 00 00 00", U2, 8, false, sp78_BadTargetEncoding, "", 0},
      {U8, "C3 41", C8, 8, false, sp78_SourceCorrupted, "", 0},
      {U8, "FC 80 80 80 80 80", C8, 8, false, sp78_SourceCorrupted, "", 0},
      {A, "61 62 00", A, 8, true, sp78_Ok, "61 62 00", 3},
      {A, "61 62", A, 2, true, sp78_TargetNotTerminated, "61 62", 2},
      {U8, "61 C3", U2, 8, false, sp78_SourceExhausted, "00 61", 1},
      {A, "", U2, 0, false, sp78_TargetExhausted, "", 0},
      {A, "", U2, 4, true, sp78_Ok, "00 00", 0},
      {A, "61 62 63", U2L, 5, false, sp78_TargetExhausted, "61 00 62 00", 2},
      {A, "61 62", U4, 8, false, sp78_Ok, "00 00 00 61 00 00 00 62", 2},
      {U2, "00 61 00 62", U2L, 4, false, sp78_Ok, "61 00 62 00", 4},
      {U2, "00 61 00 62", U2, 3, false, sp78_TargetExhausted, "00 61", 2},
      {U2L, "61 00 E9 00", A, 4, false, sp78_Ok, "61 E9", 4},
      {U2L, "3D D8 00 DE", U8, 3, false, sp78_TargetExhausted, "", 0},
      {U8, "E4 B8 80 61", U2L, 2, false, sp78_TargetExhausted, "00 4E", 3},
      {U8, "F0 9F 98 80", U2, 2, false, sp78_TargetExhausted, "", 0},
      {U8, "F4 90 80 80", U2, 4, false, sp78_Ok, "FF FD", 4},
      {C8, "ED A0 BD ED B8 80", U2, 4, false, sp78_Ok, "D8 3D DE 00", 6},
      {U8, "F0 9F 98 80", U4L, 4, false, sp78_Ok, "00 F6 01 00", 4},
      {U8, "ED B0 80", U4, 4, false, sp78_SourceCorrupted, "", 0},
      {U8, "ED A0 80", U4, 4, false, sp78_Ok, "00 00 D8 00", 3},
      {C8, "ED A0 BD ED B8 80", U4, 4, false, sp78_Ok, "00 01 F6 00", 6},
      {C8, "ED A0 BD", U4, 4, false, sp78_SourceExhausted, "", 0},
      {C8, "ED A0 BD 61 62 63", U4, 8, false, sp78_SourceCorrupted, "", 0},
      {C8, "ED B0 80", U4, 4, false, sp78_Ok, "00 00 DC 00", 3},
      {U8, "61 80", A, 4, false, sp78_SourceCorrupted, "61", 1},
      {U4, "00 01 F6 00", U8, 4, false, sp78_Ok, "F0 9F 98 80", 4},
      {U4L, "00 F6 01 00", C8, 6, false, sp78_Ok, "ED A0 BD ED B8 80", 4},
      {U4, "00 00 00 41", A, 4, false, sp78_BadSourceEncoding, "", 0},
      {U4L, "41 00 00 00", U4L, 4, false, sp78_BadSourceEncoding, "", 0},
      {U4, "00 00 00 41 00 00 20 AC", U2, 4, false, sp78_Ok, "00 41 20 AC", 8},
      {U4, "00 01 00 00", U2, 4, false, sp78_BadSourceEncoding, "", 0},
      {U8, "61 62 63", U8, 2, false, sp78_TargetExhausted, "61 62", 2},
      {U8, "61 C3 A9", U8, 2, false, sp78_TargetExhausted, "61", 1},
      {C8, "ED A0 BD 61", U8, 8, false, sp78_SourceCorrupted, "", 0},
      {U8, "61 62", C8, 2, false, sp78_Ok, "61 62", 2},
      {U8, "61 62 63", C8, 2, false, sp78_TargetExhausted, "61 62", 2},
      {C8, "61", U8, 0, false, sp78_TargetExhausted, "", 0},
      // Over-long input is written again in its shortest form.
      {C8, "C1 81 E0 81 81", U8, 8, false, sp78_Ok, "41 41", 5},
      {U8, "F0 80 81 81", C8, 8, false, sp78_Ok, "41", 4},
      // Continuation bytes are checked before they are used.
      {U8, "61 E2 41 41", U2, 8, false, sp78_SourceCorrupted, "00 61", 1},
      {U8, "61 C3 28", U4, 8, false, sp78_SourceCorrupted, "00 00 00 61", 1},
      {C8, "61 E4 B8 41", U2L, 8, false, sp78_SourceCorrupted, "61 00", 1},
      {U8, "61 C3 28", A, 8, false, sp78_SourceCorrupted, "61", 1},
      {C8, "ED A0 BD ED 38 80", U8, 8, false, sp78_SourceCorrupted, "", 0},
      // Values without a CESU-8 form.
      {U8, "F4 90 80 80", C8, 8, false, sp78_SourceCorrupted, "", 0},
      {U4, "00 11 00 00", C8, 8, false, sp78_SourceCorrupted, "", 0},
  };
  // Each cell checks the result by name, the written bytes as hex text and the parsed count; the
  // scoped trace names the encodings and input of a failing cell.
  for (const Case& c : cases) {
    tsp78ConversionResult r;
    unsigned parsed = 0;
    std::string out = run(c, r, parsed);
    SCOPED_TRACE(std::string(c.src->whichEncodingClass) + " " + c.in + " -> " + c.dest->whichEncodingClass);
    EXPECT_EQ(c.result, r) << sp78errString(r);
    EXPECT_EQ(c.out, show(out));
    EXPECT_EQ(c.parsed, parsed);
  }
}

TEST(ConverterMatrix, NullArgumentsAndBadDescriptors) {
  char out[8];
  // Both counts start at 9 so the check shows that a null target descriptor sets them to 0.
  unsigned w = 9, p = 9;
  EXPECT_EQ(sp78_NullArgument, sp78convertString(nullptr, out, 8, &w, false, sp77encodingAscii, "a", 1, &p));
  EXPECT_EQ(0u, w);
  EXPECT_EQ(0u, p);
  EXPECT_EQ(sp78_NullArgument, sp78convertString(sp77encodingAscii, out, 8, &w, false, sp77encodingAscii, nullptr, 1, &p));
  // A null source is allowed only with length 0.
  EXPECT_EQ(sp78_Ok, sp78convertString(sp77encodingAscii, out, 8, &w, false, sp77encodingAscii, nullptr, 0, &p));
  EXPECT_EQ(sp78_NullArgument, sp78convertString(sp77encodingAscii, nullptr, 8, &w, false, sp77encodingAscii, "a", 1, &p));
  // A copy of the ASCII descriptor with an EncodingType no converter handles is rejected with the
  // side it was on, and has no converter index; CESU-8 has index 6.
  tsp77encoding odd = encodingAscii;
  odd.EncodingType = 77;
  EXPECT_EQ(sp78_BadSourceEncoding, sp78convertString(sp77encodingAscii, out, 8, &w, false, &odd, "a", 1, &p));
  EXPECT_EQ(sp78_BadTargetEncoding, sp78convertString(&odd, out, 8, &w, false, sp77encodingAscii, "a", 1, &p));
  EXPECT_EQ(-1, sp78getConvertFuncIndex(&odd));
  EXPECT_EQ(6, sp78getConvertFuncIndex(sp77encodingCESU8));
}

TEST(ConverterMatrix, ErrorTexts) {
  EXPECT_STREQ("TargetNotTerminated", sp78errString(sp78_TargetNotTerminated));
  EXPECT_STREQ("Ok", sp78errString(sp78_Ok));
  EXPECT_STREQ("NullArgument", sp78errString(sp78_NullArgument));
  // A value with no name of its own gives "Unknown".
  EXPECT_STREQ("Unknown", sp78errString(static_cast<tsp78ConversionResult>(8)));
}

TEST(ConverterMatrix, CodePageOnTheSingleByteSide) {
  // An identity code page except that byte 0x80 stands for U+20AC, with '#' as the byte for
  // characters the table lacks.
  tsp81_CodePage cp;
  for (unsigned i = 0; i < 256; ++i) cp.map[i] = static_cast<std::uint16_t>(i);
  cp.map[0x80] = 0x20AC;
  cp.mapchar = '#';
  char out[8];
  unsigned w = 0, p = 0;
  std::string euro = hex("E2 82 AC E4 B8 80");
  // From UTF-8 the mapped character becomes 80 and an unmapped one becomes '?', not mapchar.
  EXPECT_EQ(sp78_Ok, sp78convertStringCp(sp77encodingAscii, out, 8, &w, false, sp77encodingUTF8, euro.data(), 6, &p, &cp));
  EXPECT_EQ("80 3F", show(std::string(out, w)));
  std::string ucs2 = hex("20 AC 4E 00");
  // From UCS-2 the unmapped character becomes mapchar '#', the byte 23.
  EXPECT_EQ(sp78_Ok, sp78convertStringCp(sp77encodingAscii, out, 8, &w, false, sp77encodingUCS2, ucs2.data(), 4, &p, &cp));
  EXPECT_EQ("80 23", show(std::string(out, w)));
  // The buffer variant maps 80 back to U+20AC in two UCS-2 bytes and adds no terminator.
  EXPECT_EQ(sp78_Ok, sp78convertBufferCp(sp77encodingUCS2, out, 8, &w, sp77encodingAscii, "\x80", 1, &p, &cp));
  EXPECT_EQ("20 AC", show(std::string(out, w)));
}

}  // namespace
