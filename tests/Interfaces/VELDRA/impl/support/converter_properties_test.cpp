// Every convertible pair of the seven encodings with capped targets and cut
// sources: what is written is always a prefix of the full conversion, the
// counts describe it exactly, and nothing lands beyond the target.
#include <gtest/gtest.h>

#include <string>

#include "Interfaces/VELDRA/impl/support/legacy_vsp78_0.hpp"
#include "Interfaces/VELDRA/impl/support/test_bytes.h"

using namespace support::legacy;

namespace {

// One encoding under test: its descriptor and width class, where ucs4 and ucs2 mark the four- and
// two-byte encodings and single the one-byte ASCII descriptor; the flags choose the test text and
// drive refused().
struct Named {
  const tsp77encoding* enc;
  bool ucs4, ucs2, single;
};

// The seven descriptors the loops below pair with each other and with themselves, 49 pairs before
// refused() drops some.
const Named kAll[] = {{sp77encodingAscii, false, false, true},      {sp77encodingUCS2, false, true, false},
                      {sp77encodingUCS2Swapped, false, true, false}, {sp77encodingUTF8, false, false, false},
                      {sp77encodingUCS4, true, false, false},        {sp77encodingUCS4Swapped, true, false, false},
                      {sp77encodingCESU8, false, false, false}};

// The text a, e-acute, y-diaeresis, euro sign, CJK, and (when wanted) an
// emoji, in an encoding, made by converting its UCS-4 form.
std::string textIn(const tsp77encoding* enc, bool latin1Only, bool bmpOnly) {
  // Only the big-endian UCS-4 form is written by hand, four bytes per code point; every other
  // encoding's text is converted from it, so all pairs compare the same characters.
  std::string u4 = support_test::hex("00 00 00 61 00 00 00 E9 00 00 00 FF");
  if (!latin1Only) u4 += support_test::hex("00 00 20 AC 00 00 4E 2D");
  if (!latin1Only && !bmpOnly) u4 += support_test::hex("00 01 F6 00 00 00 00 7A");
  if (enc == sp77encodingUCS4) return u4;
  // UTF-8 is the hop to every other encoding; 64 bytes hold the whole text in each of them.
  std::string u8(64, '\0'), out(64, '\0');
  unsigned written = 0, parsed = 0;
  EXPECT_EQ(sp78_Ok, sp78convertString(sp77encodingUTF8, &u8[0], 64, &written, false, sp77encodingUCS4, u4.data(),
                                       static_cast<unsigned>(u4.size()), &parsed));
  u8.resize(written);
  if (enc == sp77encodingUTF8) return u8;
  EXPECT_EQ(sp78_Ok, sp78convertString(enc, &out[0], 64, &written, false, sp77encodingUTF8, u8.data(),
                                       static_cast<unsigned>(u8.size()), &parsed));
  return out.substr(0, written);
}

// The pairs the test skips as not convertible: a UCS-4 source never goes to a UCS-4 or single-byte
// target, and a UCS-2/UCS-4 pair only when exactly one side has EncodingType 20 or 23.
bool refused(const Named& s, const Named& d) {
  if (s.ucs4 && (d.ucs4 || d.single)) return true;
  if ((s.ucs2 && d.ucs4) || (s.ucs4 && d.ucs2))
    return (s.enc->EncodingType == 20 || s.enc->EncodingType == 23) != (d.enc->EncodingType == 20 || d.enc->EncodingType == 23);
  return false;
}

tsp78ConversionResult convert(const tsp77encoding* d, std::string& out, unsigned room, const tsp77encoding* s,
                              const std::string& in, unsigned inLen, unsigned& written, unsigned& parsed) {
  // Eight guard bytes of a known value lie behind the room, and any change to them fails the test
  // whatever the result.
  out.assign(room + 8, '\x5A');
  tsp78ConversionResult r = sp78convertString(d, &out[0], room, &written, false, s, in.data(), inLen, &parsed);
  EXPECT_EQ(std::string(8, '\x5A'), out.substr(room)) << "wrote past the target";
  return r;
}

TEST(ConverterProperties, CappedTargetsAndCutSources) {
  for (const Named& s : kAll) {
    for (const Named& d : kAll) {
      if (refused(s, d)) continue;
      // A single-byte side gets only the three Latin-1 characters and a UCS-2/UCS-4 pair leaves
      // out the emoji, so the reference conversion below can succeed.
      bool latin1 = d.single || s.single;
      bool bmp = (s.ucs2 && d.ucs4) || (s.ucs4 && d.ucs2);
      std::string in = textIn(s.enc, latin1, bmp);
      SCOPED_TRACE(std::string(s.enc->whichEncodingClass) + " -> " + d.enc->whichEncodingClass + ": " +
                   support_test::show(in));
      std::string full;
      unsigned fullLen = 0, parsed = 0;
      // The reference conversion must consume the whole source.
      ASSERT_EQ(sp78_Ok, convert(d.enc, full, 64, s.enc, in, static_cast<unsigned>(in.size()), fullLen, parsed));
      ASSERT_EQ(in.size(), parsed);
      full.resize(fullLen);
      // Every room from 0 to the full length: only the exact, non-zero full length reports Ok,
      // e.g. with fullLen 10, rooms 0 to 9 expect TargetExhausted and room 10 Ok, and each output
      // is a prefix of the full one.
      for (unsigned room = 0; room <= fullLen; ++room) {
        std::string out;
        unsigned written = 0;
        tsp78ConversionResult r = convert(d.enc, out, room, s.enc, in, static_cast<unsigned>(in.size()), written, parsed);
        EXPECT_EQ(room == fullLen && room > 0 ? sp78_Ok : sp78_TargetExhausted, r) << "room " << room;
        ASSERT_LE(written, room);
        EXPECT_EQ(support_test::show(full.substr(0, written)), support_test::show(out.substr(0, written))) << room;
        // The counts agree: the parsed source alone gives exactly what was written.
        std::string again;
        unsigned w2 = 0, p2 = 0;
        // Converting just the parsed prefix with ample room must give the same byte count, so
        // parsed and written describe the same characters; with nothing parsed nothing may be
        // written.
        if (parsed > 0) {
          EXPECT_EQ(sp78_Ok, convert(d.enc, again, 64, s.enc, in, parsed, w2, p2)) << room;
          EXPECT_EQ(written, w2) << room;
        } else {
          EXPECT_EQ(0u, written);
        }
      }
      // Every source length: a cut inside a character gives SourceExhausted with parsed short of
      // the cut, Ok means every cut byte was consumed, and the output stays a prefix.
      for (unsigned cut = 0; cut <= in.size(); ++cut) {
        std::string out;
        unsigned written = 0;
        tsp78ConversionResult r = convert(d.enc, out, 64, s.enc, in, cut, written, parsed);
        EXPECT_TRUE(r == sp78_Ok || r == sp78_SourceExhausted) << "cut " << cut << " " << sp78errString(r);
        EXPECT_EQ(r == sp78_Ok, parsed == cut) << cut;
        EXPECT_EQ(support_test::show(full.substr(0, written)), support_test::show(out.substr(0, written))) << cut;
      }
    }
  }
}

// The terminator is added behind the text, and reported when it does not fit.
TEST(ConverterProperties, TerminatorOfEveryTarget) {
  for (const Named& d : kAll) {
    std::string in = "ab";
    unsigned t = static_cast<unsigned>(d.enc->terminatorSize);
    // Two characters of the target's width plus its terminator, e.g. a two-byte unit with a
    // two-byte terminator needs 2*2+2 = 6.
    unsigned need = (d.ucs4 ? 4 : d.ucs2 ? 2 : 1) * 2 + t;
    std::string out(need + 4, '\x5A');
    unsigned written = 0, parsed = 0;
    EXPECT_EQ(sp78_Ok, sp78convertString(d.enc, &out[0], need, &written, true, sp77encodingAscii, in.data(), 2, &parsed))
        << d.enc->whichEncodingClass;
    EXPECT_EQ(need, written);
    EXPECT_EQ(std::string(t, '\0'), out.substr(need - t, t));
    // One byte less still holds the text but not the terminator, reported as TargetNotTerminated.
    EXPECT_EQ(sp78_TargetNotTerminated,
              sp78convertString(d.enc, &out[0], need - 1, &written, true, sp77encodingAscii, in.data(), 2, &parsed))
        << d.enc->whichEncodingClass;
  }
}

}  // namespace
