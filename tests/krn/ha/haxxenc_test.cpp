// Base64, Base64url and Base16 against RFC 4648 and the decoders' flags.
#include <gtest/gtest.h>

#include <string.h>

#include <cstring>
#include <string>
#include <vector>

#include "krn/ha/ha_test_util.h"
#include "krn/ha/haxxenc.h"

using ha_test::bytes;
using ha_test::toHex;

namespace {

// RFC 4648 section 10.
struct Rfc4648Row {
  const char* plain;
  const char* base64;
  const char* base16;
};
const Rfc4648Row kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "66"},
    {"fo", "Zm8=", "666F"},
    {"foo", "Zm9v", "666F6F"},
    {"foob", "Zm9vYg==", "666F6F62"},
    {"fooba", "Zm9vYmE=", "666F6F6261"},
    {"foobar", "Zm9vYmFy", "666F6F626172"},
};

std::string ucText(const std::vector<QOR_UC>& v, QOR_UINT n) { return std::string(v.begin(), v.begin() + n); }

// Every RFC row is encoded with each of three alphabets, first into exactly the room it needs and
// then into one less, checking the text, the byte after the room and the length reported on
// refusal.
TEST(Base64Encode, Rfc4648VectorsInExactRoom) {
  for (const Rfc4648Row& r : kRfc4648) {
    std::vector<QOR_RAW> in = bytes(r.plain);
    const QOR_UINT need = QOR_UINT(strlen(r.base64));
    // The three alphabets give the same text here because no RFC output contains '+' or '/', the
    // only digits where Base64 and Base64url differ; the URL alphabet still pads with '='.
    for (ha_alphabet_et a : {ALPHABET_B7_BASE64, ALPHABET_UTF8_BASE64, ALPHABET_B7_BASE64URL}) {
      // One extra '#' byte follows the room and must survive, showing the encoder writes no
      // terminator or anything else past the room it was given.
      std::vector<char> out(need + 1, '#');
      // This value must be overwritten, so a success that left the length unset would be caught.
      QOR_UINT len = 99;
      ASSERT_EQ(haEncBase64SB(in.data(), QOR_UINT(in.size()), a, 0, nullptr, out.data(), need, &len), 0);
      EXPECT_EQ(std::string(out.data(), len), r.base64);
      EXPECT_EQ(out[need], '#');
      if (need > 0) {
        // With room need - 1 the whole text is refused rather than cut short; the empty row is
        // skipped because its need is 0 and the room cannot go below it.
        EXPECT_EQ(haEncBase64SB(in.data(), QOR_UINT(in.size()), a, 0, nullptr, out.data(), need - 1, &len),
                  HA_ENC_NO_ROOM);
        // On refusal the reported length is reset to 0, not left at the 99 or at an earlier
        // success.
        EXPECT_EQ(len, 0u);
      }
    }
    std::vector<QOR_UC> uc(need + 1);
    QOR_UINT len = 0;
    ASSERT_EQ(haEncBase64UC(in.data(), QOR_UINT(in.size()), ALPHABET_UC_BASE64, 0, nullptr, uc.data(), need, &len),
              0);
    EXPECT_EQ(ucText(uc, len), r.base64);
  }
}

TEST(Base64Encode, UrlAlphabetDiffersOnlyInTwoDigits) {
  // Worked bytes: 0xFB 0xFF 0xBF split into the 6-bit values 62, 63, 62, 63, and 0xFE gives 63 and
  // then 32 (its last two bits followed by four zero bits), so the text is those four digits, 'g'
  // and two '='.
  const QOR_RAW in[4] = {0xFB, 0xFF, 0xBF, 0xFE};
  char out[8];
  QOR_UINT len = 0;
  ASSERT_EQ(haEncBase64SB(in, 4, ALPHABET_B7_BASE64, 0, nullptr, out, 8, &len), 0);
  EXPECT_EQ(std::string(out, len), "+/+//g==");
  ASSERT_EQ(haEncBase64SB(in, 4, ALPHABET_UTF8_BASE64URL, 0, nullptr, out, 8, &len), 0);
  // The UTF-8 URL alphabet maps 62 and 63 to '-' and '_' and keeps the '=' padding.
  EXPECT_EQ(std::string(out, len), "-_-__g==");
  QOR_UC uc[8];
  ASSERT_EQ(haEncBase64UC(in, 4, ALPHABET_UC_BASE64URL, 0, nullptr, uc, 8, &len), 0);
  EXPECT_EQ(std::string(uc, uc + len), "-_-__g==");
}

// Each row gives the input length, the line length, the room the encoder demands and the exact
// text; the encode is run with that room and again with one less to show the demand is exact.
TEST(Base64Encode, LineBreaks) {
  struct Row {
    size_t inLength;
    QOR_UINT lineLength;
    QOR_UINT needed;  // the room the encoder asks for
    const char* out;
  };
  // Worked rows: one byte gives "AA==" plus a break even on a short line, so a break follows the
  // last line too (4 + 2 = 6); 12 bytes with lines of 8 give 2 x (8 + 2) = 20; empty input writes
  // no break at all.
  const Row rows[] = {
      {1, 76, 6, "AA==\r\n"},
      {12, 8, 20, "AAAAAAAA\r\nAAAAAAAA\r\n"},
      // Lines are whole groups: a line length of 6 breaks after 8 characters;
      // the room asked for counts ceil(16 / 6) breaks.
      {12, 6, 22, "AAAAAAAA\r\nAAAAAAAA\r\n"},
      {3, 4, 6, "AAAA\r\n"},
      {4, 4, 12, "AAAA\r\nAA==\r\n"},
      {0, 4, 0, ""},
  };
  for (const Row& r : rows) {
    // All-zero input makes every digit 'A', so only the layout and padding vary.
    std::vector<QOR_RAW> in(r.inLength, 0);
    std::vector<char> out(r.needed + 1, '#');
    QOR_UINT len = 0;
    ASSERT_EQ(haEncBase64SB(in.data(), QOR_UINT(in.size()), ALPHABET_B7_BASE64, r.lineLength, "\r\n", out.data(),
                            r.needed, &len),
              0)
        << r.out;
    EXPECT_EQ(std::string(out.data(), len), r.out);
    // For the row with lines of 6 this call has room 21 and still fails although the text is only
    // 20, because the room is checked against the computed demand of 22.
    if (r.needed > 0) {
      EXPECT_EQ(haEncBase64SB(in.data(), QOR_UINT(in.size()), ALPHABET_B7_BASE64, r.lineLength, "\r\n",
                              out.data(), r.needed - 1, &len),
                HA_ENC_NO_ROOM)
          << r.out;
    }
  }
}

// From 0xC0000000 bytes on the text would need more than 32 bits: the
// encoder answers "no room" before it reads a byte or writes one, even when
// the caller claims the largest destination. The source and destination are
// small real buffers: any access past them is caught by the sanitizers.
TEST(Base64Encode, LengthGuardFrom0xC0000000On) {
  const QOR_RAW in[4] = {1, 2, 3, 4};
  // 0xC0000000 / 3 is 0x40000000 groups of 4, which is 0x100000000 characters, one more than 32
  // bits can count; the larger lengths only raise that figure.
  for (QOR_UINT length : {0xC0000000u, 0xC0000001u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    for (QOR_UINT lineLength : {0u, 76u}) {
      char out[8];
      std::memset(out, '#', sizeof out);
      QOR_UINT len = 99;
      EXPECT_EQ(haEncBase64SB(in, length, ALPHABET_B7_BASE64, lineLength, "\r\n", out, 0xFFFFFFFFu, &len),
                HA_ENC_NO_ROOM)
          << length << " " << lineLength;
      EXPECT_EQ(len, 0u);
      // The destination is unchanged byte for byte, so the refusal comes before any write.
      EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
      QOR_UC uc[8] = {};
      // For the UC encoder a nonzero line length with a null break string gives HA_ENC_NULL even
      // at these lengths, so that null check comes ahead of the length guard; with line length 0
      // the null break is accepted and the guard answers.
      EXPECT_EQ(haEncBase64UC(in, length, ALPHABET_UC_BASE64, lineLength, nullptr, uc, 0xFFFFFFFFu, &len),
                lineLength == 0 ? HA_ENC_NO_ROOM : HA_ENC_NULL)
          << length;
    }
  }
  // The largest length whose text fits: 0xBFFFFFFD bytes, 0xFFFFFFFC digits;
  // a destination one short is refused.
  char out[8];
  QOR_UINT len = 99;
  // 0xBFFFFFFD / 3 is exactly 0x3FFFFFFF groups with no partial group, so the demand is 0x3FFFFFFF
  // x 4; the four-byte source means the refusal must come before any read.
  EXPECT_EQ(haEncBase64SB(in, 0xBFFFFFFDu, ALPHABET_B7_BASE64, 0, nullptr, out, 0xFFFFFFFBu, &len),
            HA_ENC_NO_ROOM);
  EXPECT_EQ(len, 0u);
}

TEST(Base64Encode, RefusesNullsAndWrongAlphabets) {
  const QOR_RAW in[2] = {1, 2};
  char out[16];
  QOR_UC uc[16];
  QOR_UINT len = 7;
  // A null source is accepted when its length is 0 and yields length 0; the same null with length
  // 2 is refused.
  EXPECT_EQ(haEncBase64SB(nullptr, 0, ALPHABET_B7_BASE64, 0, nullptr, out, 16, &len), HA_ENC_OK);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(haEncBase64SB(nullptr, 2, ALPHABET_B7_BASE64, 0, nullptr, out, 16, &len), HA_ENC_NULL);
  // A nonzero line length needs a break string, even though two bytes give a four-character text
  // that never reaches the end of a 76-character line.
  EXPECT_EQ(haEncBase64SB(in, 2, ALPHABET_B7_BASE64, 76, nullptr, out, 16, &len), HA_ENC_NULL);
  EXPECT_EQ(haEncBase64SB(in, 2, ALPHABET_B7_BASE64, 0, nullptr, nullptr, 16, &len), HA_ENC_NULL);
  EXPECT_EQ(haEncBase64SB(in, 2, ALPHABET_B7_BASE64, 0, nullptr, out, 16, nullptr), HA_ENC_NULL);
  // Each value must give HA_ENC_ALPHABET from the SB encoder while the buffers are valid, so the
  // alphabet check does not depend on the data; the UC encoder is tried with a different set of
  // values.
  for (int a : {0, 5, 6, 7, 10})
    EXPECT_EQ(haEncBase64SB(in, 2, ha_alphabet_et(a), 0, nullptr, out, 16, &len), HA_ENC_ALPHABET) << a;
  for (int a : {1, 2, 3, 4, 9})
    EXPECT_EQ(haEncBase64UC(in, 2, ha_alphabet_et(a), 0, nullptr, uc, 16, &len), HA_ENC_ALPHABET) << a;
}

// One decode case: the text (NUL-terminated only for strlen), the alphabet, the flag bits, the
// expected return code, the expected bytes as lower-case hex and the expected stop position.
struct DecodeRow {
  const char* text;
  ha_alphabet_et alphabet;
  QOR_UINT flags;
  QORRETURN rc;
  const char* bytesHex;  // decoded bytes on success
  // Index where decoding stopped: the end of the text, or of the padding, on success; in every
  // failing Base64 row here it is the start of the 4-character group being decoded, e.g. "Zm9vYg"
  // stops at 4.
  QOR_UINT stop;
};

// Decodes one row as SB or UC text into a 64-byte buffer; room defaults to that size and must not
// exceed it, and len and stop start at 99 so the test shows the decoder wrote them.
void checkDecode(const DecodeRow& r, bool uc, QOR_UINT room = 64) {
  QOR_RAW out[64];
  QOR_UINT len = 99, stop = 99;
  size_t n = strlen(r.text);
  QORRETURN rc;
  if (uc) {
    // The UC copy is exact-size for the same reason as the SB copy below.
    std::vector<QOR_UC> t(r.text, r.text + n);
    rc = haDecBase64UC(t.data(), QOR_UINT(n), r.alphabet, r.flags, out, room, &len, &stop);
  } else {
    std::vector<char> t(r.text, r.text + n);  // exact size: no read past the length
    rc = haDecBase64SB(t.data(), QOR_UINT(n), r.alphabet, r.flags, out, room, &len, &stop);
  }
  SCOPED_TRACE(std::string(uc ? "UC " : "SB ") + "\"" + r.text + "\" flags " + std::to_string(r.flags));
  EXPECT_EQ(rc, r.rc);
  EXPECT_EQ(stop, r.stop);
  // On any failure the decoded length must be 0, even when earlier groups decoded before the
  // error.
  if (rc == 0) {
    EXPECT_EQ(toHex(out, len), r.bytesHex);
  } else {
    EXPECT_EQ(len, 0u);
  }
}

TEST(Base64Decode, Rfc4648VectorsBothTextKinds) {
  for (const Rfc4648Row& r : kRfc4648) {
    std::string hex = toHex(reinterpret_cast<const QOR_RAW*>(r.plain), strlen(r.plain));
    QOR_UINT n = QOR_UINT(strlen(r.base64));
    // Both text kinds decode every RFC row with flags 0 and stop at the full length; the empty row
    // gives no bytes and stop 0.
    checkDecode({r.base64, ALPHABET_B7_BASE64, 0, 0, hex.c_str(), n}, false);
    checkDecode({r.base64, ALPHABET_UC_BASE64, 0, 0, hex.c_str(), n}, true);
  }
}

TEST(Base64Decode, FlagsPaddingAndStrayCharacters) {
  // The rows show what the flags allow: 1 skips blanks such as space and CR LF and lets text
  // follow the padding, 3 also skips the out-of-alphabet '*', and 5 accepts a last group with
  // missing or short padding; 0 allows none of these.
  const DecodeRow sb[] = {
      // Missing padding: only flags 5 on SB text accepts it.
      {"Zg", ALPHABET_B7_BASE64, 5, 0, "66", 2},
      {"Zg", ALPHABET_B7_BASE64, 1, HA_ENC_INCOMPLETE, "", 0},
      {"Zm8", ALPHABET_B7_BASE64, 5, 0, "666f", 3},
      {"Zm9vYg", ALPHABET_UTF8_BASE64, 0, HA_ENC_INCOMPLETE, "", 4},
      {"Zg=", ALPHABET_B7_BASE64, 0, HA_ENC_INCOMPLETE, "", 0},
      {"Zg=", ALPHABET_B7_BASE64, 5, 0, "66", 3},
      // Blanks inside the text.
      {"Zm9v Yg==", ALPHABET_B7_BASE64, 0, HA_ENC_BAD_CHAR, "", 4},
      {"Zm9v\r\nYg==", ALPHABET_B7_BASE64, 1, 0, "666f6f62", 10},
      // Characters outside the alphabet.
      {"Zm9v*Yg==", ALPHABET_B7_BASE64, 1, HA_ENC_BAD_CHAR, "", 4},
      {"Zm9v*Yg==", ALPHABET_B7_BASE64, 3, 0, "666f6f62", 9},
      {"Zm9v\xC3\xA9", ALPHABET_UTF8_BASE64, 0, HA_ENC_BAD_CHAR, "", 4},
      {"-_-_", ALPHABET_B7_BASE64, 0, HA_ENC_BAD_CHAR, "", 0},
      {"-_-_", ALPHABET_B7_BASE64URL, 0, 0, "fbffbf", 4},
      {"+/+/", ALPHABET_UTF8_BASE64URL, 0, HA_ENC_BAD_CHAR, "", 0},
      // Text after the padding.
      {"Zg==xyz", ALPHABET_B7_BASE64, 0, HA_ENC_BAD_CHAR, "", 0},
      {"Zg==xyz", ALPHABET_B7_BASE64, 1, 0, "66", 4},
      // A lone digit before the padding carries no whole byte and is dropped.
      {"Zm9vZ=", ALPHABET_B7_BASE64, 0, 0, "666f6f", 6},
  };
  for (const DecodeRow& r : sb) checkDecode(r, false);

  // On UC text a space is skipped with flag 1, and the stop is the full length 9; an SB alphabet
  // passed with UC text is refused at stop 0.
  const DecodeRow uc[] = {
      {"Zg", ALPHABET_UC_BASE64, 5, HA_ENC_INCOMPLETE, "", 0},
      {"Zm9v Yg==", ALPHABET_UC_BASE64, 1, 0, "666f6f62", 9},
      {"-_-_", ALPHABET_UC_BASE64URL, 0, 0, "fbffbf", 4},
      {"Zm9v", ALPHABET_B7_BASE64, 0, HA_ENC_ALPHABET, "", 0},
  };
  for (const DecodeRow& r : uc) checkDecode(r, true);
  // A UC alphabet with SB text is refused too, so on decode, as on encode, the alphabet must match
  // the text kind.
  checkDecode({"Zm9v", ALPHABET_UC_BASE64, 0, HA_ENC_ALPHABET, "", 0}, false);
}

TEST(Base64Decode, DestinationRoomIsChecked) {
  // "Zm9vYmFy" yields 6 bytes; with room 5 the first group (3 bytes) fits but the second does not,
  // so decoding fails at 4, the start of that group, with length 0.
  checkDecode({"Zm9vYmFy", ALPHABET_B7_BASE64, 0, HA_ENC_NO_ROOM, "", 4}, false, 5);
  // Room of exactly 6 succeeds, so no spare byte is demanded.
  checkDecode({"Zm9vYmFy", ALPHABET_B7_BASE64, 0, 0, "666f6f626172", 8}, false, 6);
  // "Zm9vYg==" yields 4 bytes; room 3 holds only the first group, and the padded group that adds
  // one byte is refused at 4.
  checkDecode({"Zm9vYg==", ALPHABET_B7_BASE64, 0, HA_ENC_NO_ROOM, "", 4}, false, 3);
  checkDecode({"Zg==", ALPHABET_B7_BASE64, 0, HA_ENC_NO_ROOM, "", 0}, false, 0);
}

TEST(Base64Decode, NullsAndOptionalStopPosition) {
  QOR_RAW out[8];
  QOR_UINT len = 5;
  // The stop pointer may be null; the length is still written (5 becomes 1).
  EXPECT_EQ(haDecBase64SB("Zg==", 4, ALPHABET_B7_BASE64, 0, out, 8, &len, nullptr), 0);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(haDecBase64SB(nullptr, 4, ALPHABET_B7_BASE64, 0, out, 8, &len, nullptr), HA_ENC_NULL);
  EXPECT_EQ(haDecBase64SB("Zg==", 4, ALPHABET_B7_BASE64, 0, nullptr, 8, &len, nullptr), HA_ENC_NULL);
  EXPECT_EQ(haDecBase64SB("Zg==", 4, ALPHABET_B7_BASE64, 0, out, 8, nullptr, nullptr), HA_ENC_NULL);
  // A null text of length 0 succeeds with length 0, the same rule the encoder applies to a null
  // source.
  EXPECT_EQ(haDecBase64SB(nullptr, 0, ALPHABET_B7_BASE64, 0, out, 8, &len, nullptr), 0);
  EXPECT_EQ(len, 0u);
}

// Each Base16 row carries its own text kind and room; upper, lower and mixed case digits all
// decode, and a failed pair reports the index of its first digit as the stop.
TEST(Base16Decode, PairsFlagsAndErrors) {
  struct Row {
    const char* text;
    bool uc;
    ha_alphabet_et alphabet;
    QOR_UINT flags;
    QOR_UINT room;
    QORRETURN rc;
    const char* bytesHex;
    QOR_UINT stop;
  };
  // Worked rows: "666" stops at 2 on the lone digit; "6=" stops at 0 because '=' is no Base16
  // digit and its pair starts at 0; a colon is not a blank, so flag 1 refuses it and flag 3 skips
  // it; with flags 3 "6g6" skips 'g' and pairs the two '6' digits around it into one byte, stop 3;
  // "6666" with room 1 fits one byte and is refused at the second pair, index 2.
  const Row rows[] = {
      {"666F6F626172", false, ALPHABET_B7_BASE16, 0, 8, 0, "666f6f626172", 12},
      {"666f6F626172", true, ALPHABET_UC_BASE16, 0, 8, 0, "666f6f626172", 12},
      {"aBcD", false, ALPHABET_UTF8_BASE16, 0, 8, 0, "abcd", 4},
      {"", false, ALPHABET_B7_BASE16, 0, 8, 0, "", 0},
      {"666", false, ALPHABET_B7_BASE16, 0, 8, HA_ENC_INCOMPLETE, "", 2},
      {"66 6F", false, ALPHABET_B7_BASE16, 0, 8, HA_ENC_BAD_CHAR, "", 2},
      {"66 6F", false, ALPHABET_B7_BASE16, 1, 8, 0, "666f", 5},
      {"66:6F", true, ALPHABET_UC_BASE16, 1, 8, HA_ENC_BAD_CHAR, "", 2},
      {"66:6F", true, ALPHABET_UC_BASE16, 3, 8, 0, "666f", 5},
      {"6g6", false, ALPHABET_B7_BASE16, 3, 8, 0, "66", 3},
      {"6=", false, ALPHABET_B7_BASE16, 0, 8, HA_ENC_BAD_CHAR, "", 0},
      {"6666", false, ALPHABET_B7_BASE16, 0, 1, HA_ENC_NO_ROOM, "", 2},
      {"66", false, ALPHABET_UC_BASE16, 0, 8, HA_ENC_ALPHABET, "", 0},
      {"66", true, ALPHABET_B7_BASE16, 0, 8, HA_ENC_ALPHABET, "", 0},
      {"66", false, ALPHABET_B7_BASE64, 0, 8, HA_ENC_ALPHABET, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.uc ? "UC \"" : "SB \"") + r.text + "\" flags " + std::to_string(r.flags));
    QOR_RAW out[8];
    QOR_UINT len = 99, stop = 99;
    size_t n = strlen(r.text);
    QORRETURN rc;
    if (r.uc) {
      std::vector<QOR_UC> t(r.text, r.text + n);
      rc = haDecBase16UC(t.data(), QOR_UINT(n), r.alphabet, r.flags, out, r.room, &len, &stop);
    } else {
      std::vector<char> t(r.text, r.text + n);
      rc = haDecBase16SB(t.data(), QOR_UINT(n), r.alphabet, r.flags, out, r.room, &len, &stop);
    }
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(stop, r.stop);
    if (rc == 0) {
      EXPECT_EQ(toHex(out, len), r.bytesHex);
    } else {
      EXPECT_EQ(len, 0u);
    }
  }
}

}  // namespace
