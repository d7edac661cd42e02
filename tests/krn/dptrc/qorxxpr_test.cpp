// Hex dumps: layout, character views, hiding of marked identifiers and the
// covers of the protocol dumps.
#include "krn/dptrc/qorxxpr.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "krn/dptrc/dptrc_fixture.h"
#include "krn/thr/thrxx.h"
#include "support/skip.h"

namespace {

using dptrc_test::DevTrace;

// The rows of a dump as written: hex digits ("xx" for hidden bytes) and the
// character view, found by each row's address and offset.
struct Dump {
  std::string hex, view;
};

Dump parse(const std::string& text, const QOR_RAW* area, size_t length) {
  Dump d;
  for (size_t row = 0; row * 16 < length; ++row) {
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%s  %6.6d  ", PrPtrToStr(area + row * 16), static_cast<int>(row * 16));
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    const std::string hex = text.substr(at + strlen(prefix), 36);
    for (char c : hex)
      if (c != ' ') d.hex += c;
    const size_t bar = at + strlen(prefix) + 36;
    if (text[bar] != '|' || text[bar + 17] != '|') return {};
    d.view += text.substr(bar + 1, 16);
  }
  return d;
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class HexDump : public DevTrace {
 protected:
  void SetUp() override {
    DevTrace::SetUp();
    open_main(2);
  }
  Dump dump(const std::vector<QOR_RAW>& area, int conv) {
    const size_t before = main_text().size();
    PrBinAll(main_, "t", area.data(), static_cast<QOR_UINT>(area.size()), conv);
    return parse(main_text().substr(before), area.data(), area.size());
  }
  Dump protocol(std::vector<QOR_RAW>& area, int conv, bool header) {
    const std::vector<QOR_RAW> copy = area;
    const size_t before = main_text().size();
    if (header) PrAppcAll(main_, "p", area.data(), static_cast<QOR_UINT>(area.size()), conv);
    else PrAppc2All(main_, "p", area.data(), static_cast<QOR_UINT>(area.size()), conv);
    EXPECT_EQ(area, copy);  // every covered byte is back
    return parse(main_text().substr(before), area.data(), area.size());
  }
};

std::vector<QOR_RAW> bytes(const std::string& s) { return std::vector<QOR_RAW>(s.begin(), s.end()); }

TEST_F(HexDump, LayoutOfTwoRows) {
  const std::vector<QOR_RAW> area = bytes("ABCDEFGHIJKLMNOPQRST");
  const size_t before = main_text().size();
  PrBinAll(main_, "title", area.data(), 20, 0);
  const std::string text = main_text().substr(before);
  char id[THR_ID_STR_SIZE], t[64];
  snprintf(t, sizeof t, "[Thr %2s] ", ThrId2Str(id, ThrGetCurrentId()));
  const std::string rule(72, '-');
  const std::string row0 = PrPtrToStr(area.data());  // one shared buffer: copy each
  const std::string row1 = PrPtrToStr(area.data() + 16);
  const std::string want = std::string(t) + "Adresse   Offset  title\n" + t + rule + "\n" + t + row0 +
                           "  000000  41424344 45464748 494a4b4c 4d4e4f50 |ABCDEFGHIJKLMNOP|\n" + t + row1 +
                           "  000016  51525354 " + std::string(27, ' ') + "|QRST            |\n" + t + rule + "\n";
  EXPECT_EQ(text, want);
}

TEST_F(HexDump, CharacterViews) {
  Dump d = dump({0xC1, 0xC2, 0x41, 0x05, 0x07, 0x7F}, 1);  // A, B, no-break space, TAB, control, '"'
  EXPECT_EQ(d.view, "AB.. \"" + std::string(10, ' '));
  d = dump({'A', 'B', 0xE4}, 2);
  EXPECT_EQ(d.hex, "4142e4");
  EXPECT_EQ(d.view, ".." + std::string(1, static_cast<char>(ct_ascii_to_ebcdic[0xE4] < 0x7F ? ct_ascii_to_ebcdic[0xE4] : '.')) +
                        std::string(13, ' '));
  const size_t before = main_text().size();
  const QOR_RAW area[4] = {1, 2, 3, 4};
  PrBinAll(main_, "none", area, 4, 7);
  PrBinAll(main_, "none", nullptr, 4, 0);
  PrBinAll(main_, "none", area, 0, 0);
  EXPECT_EQ(main_text().size(), before);
}

TEST_F(HexDump, MarkedIdentifiersAreHidden) {
  std::vector<QOR_RAW> area = bytes("xySID:ANON:abc-ATTz" + std::string(13, '.'));
  Dump d = dump(area, 0);
  EXPECT_EQ(d.hex, "7879" + std::string(32, 'x') + "7a" + hex_of(std::string(13, '.')));
  EXPECT_EQ(d.view, "xy" + std::string(16, '.') + "z" + std::string(13, '.'));
  CTrcSetHiding(0);
  d = dump(area, 0);
  EXPECT_EQ(d.hex, hex_of(std::string(area.begin(), area.end())));
  CTrcSetHiding(1);
  // The URL-encoded marker, a region without end (hidden to the end of the
  // dump), and two regions on one line.
  area = bytes("..SID%3aANON%3aid-NEW.........");
  EXPECT_EQ(dump(area, 0).hex, hex_of("..") + std::string(38, 'x') + hex_of(std::string(9, '.')));
  area = bytes("..SID:ANON:secret that never ends");
  EXPECT_EQ(dump(area, 0).hex, hex_of("..") + std::string(2 * (area.size() - 2), 'x'));
  area = bytes("SID:ANON:a-ATTSID:ANON:b-NEW....");
  d = dump(area, 0);
  EXPECT_EQ(d.hex, std::string(56, 'x') + hex_of("...."));
  EXPECT_EQ(d.view, std::string(32, '.'));
}

TEST_F(HexDump, ProtocolDumpCoversAndRestores) {
  // Request type 0xC9: the eight bytes after the header.
  std::vector<QOR_RAW> area(100, 'd');
  area[1] = 0xC9;
  Dump d = protocol(area, 0, true);
  EXPECT_EQ(d.hex.substr(160, 16), std::string(8 * 2, '0').replace(0, 16, "5858585858585858"));
  EXPECT_EQ(d.hex.substr(176, 2), "64");
  // Connect record without header: the code field takes the fill byte.
  area.assign(40, 'c');
  const QOR_RAW conn[] = {0xC3, 0xD6, 0xD5, 0xD5};
  std::copy(conn, conn + 4, area.begin());
  d = protocol(area, 1, false);
  EXPECT_EQ(d.hex.substr(54, 16), "e7e7e7e7e7e7e7e7");
  EXPECT_EQ(d.view.substr(27, 8), "XXXXXXXX");
  // A short header area is dumped raw, its header password covered.
  area.assign(60, 'h');
  area[1] = 0x11;
  d = protocol(area, 1, true);
  EXPECT_EQ(d.hex.substr(96, 16), "5858585858585858");
  EXPECT_EQ(d.view.substr(0, 4), "h.hh");
  // Covers stop at the end of the area.
  area.assign(84, 'e');
  area[1] = 0xC9;
  EXPECT_EQ(protocol(area, 0, true).hex.substr(160), "58585858");
  area.assign(20, 'e');
  area[1] = 0x11;
  EXPECT_EQ(protocol(area, 0, true).hex.size(), 40u);
}

TEST_F(HexDump, ConnectionPasswordIsHiddenInEveryLayout) {
  struct Case {
    QOR_RAW version;
    QOR_RAW byte30;
    size_t length;
    std::vector<size_t> covered;  // where the password may lie
  } cases[] = {
      {4, 0x00, 420, {306}},
      {4, 0x00, 320, {306}},       // the block is cut, the password is not
      {5, 0x04, 500, {388}},       // block at the end of the area
      {5, 0x00, 500, {306, 388}},  // layout unknown: both places
  };
  for (const Case& c : cases) {
    std::vector<QOR_RAW> area(c.length, 'a');
    area[0] = c.version;
    area[1] = 0xCA;
    area[30] = c.byte30;
    for (size_t at : c.covered) std::fill(area.begin() + at, area.begin() + at + 8, 'P');
    for (QOR_BOOL hiding : {1, 0}) {  // the switch of the identifiers does not matter here
      CTrcSetHiding(hiding);
      const Dump d = protocol(area, 0, true);
      ASSERT_EQ(d.hex.size(), 2 * c.length);
      for (size_t at : c.covered) EXPECT_EQ(d.hex.substr(2 * at, 16), "5858585858585858") << c.length << " " << at;
      EXPECT_EQ(d.view.find('P'), std::string::npos) << "password shown, length " << c.length;
    }
    CTrcSetHiding(1);
  }
}

// The password of a connection start block lies 306 bytes in (old layouts)
// or 112 bytes before the end (newer layouts whose byte 30 has bit 0x04 set:
// the block ends the area). A newer area too short for the whole block after
// the header, or without the bit, may hold it at either place. Every marked
// byte is hidden, every other byte shows.
TEST_F(HexDump, ConnectionPasswordIsHiddenWhateverTheAreaLength) {
  const struct {
    QOR_RAW version, byte30;
  } layouts[] = {{4, 0x00}, {4, 0x04}, {5, 0x04}, {5, 0x00}, {9, 0x05}};
  const std::string password = "PQRSTUVW";
  for (const auto& layout : layouts) {
    for (size_t length : {200, 400, 419, 420, 500}) {
      const bool old_layout = layout.version <= 4;
      const bool at_end = !old_layout && (layout.byte30 & 0x04) != 0;
      std::vector<size_t> places;
      if (old_layout || !at_end || length < 420) places.push_back(306);
      if (!old_layout) places.push_back(length - 112);
      std::vector<QOR_RAW> area(length, 'a');
      area[0] = layout.version;
      area[1] = 0xCA;
      area[30] = layout.byte30;
      std::vector<bool> marked(length, false);
      for (size_t at : places)
        for (size_t i = 0; i < password.size() && at + i < length; ++i) {
          area[at + i] = static_cast<QOR_RAW>(password[i]);
          marked[at + i] = true;
        }
      const Dump d = protocol(area, 0, true);
      ASSERT_EQ(d.hex.size(), 2 * length);
      for (size_t i = 0; i < length; ++i) {
        char want[3];
        snprintf(want, sizeof want, "%02x", marked[i] ? 'X' : area[i]);
        EXPECT_EQ(d.hex.substr(2 * i, 2), want)
            << "version " << int(layout.version) << " byte 30 " << int(layout.byte30) << " length " << length
            << " offset " << i;
      }
      EXPECT_EQ(d.view.find_first_of(password), std::string::npos) << "password shown, length " << length;
    }
  }
}

// A connect block marker right behind the header is found in the bytes as
// they were: a header cover that overlaps it (a 0xC9 request, a short 0xCA
// area whose end-block place is 80) does not hide it, so the connect
// record's password is covered too.
TEST_F(HexDump, ConnectBlockMarkerIsReadBeforeTheHeaderCovers) {
  const QOR_RAW conn[] = {0xC3, 0xD6, 0xD5, 0xD5};
  const struct {
    QOR_RAW version, type;
    size_t length;
  } cases[] = {{5, 0xC9, 160}, {5, 0xCA, 192}, {9, 0xCA, 192}};
  for (const auto& c : cases) {
    std::vector<QOR_RAW> area(c.length, 'a');
    area[0] = c.version;
    area[1] = c.type;
    area[30] = 0x04;
    std::copy(conn, conn + 4, area.begin() + 80);
    std::fill(area.begin() + 107, area.begin() + 115, 'P');
    const std::vector<QOR_RAW> before = area;
    const Dump d = protocol(area, 0, true);
    EXPECT_EQ(d.hex.substr(2 * 107, 16), "5858585858585858") << "type " << int(c.type) << " length " << c.length;
    EXPECT_EQ(d.view.find('P'), std::string::npos) << "type " << int(c.type);
    EXPECT_EQ(area, before) << "the area is given back as it was";
  }
}

TEST(HexDumpTables, CodePage273AsSpecified) {
  FILE* p = popen("python3 -c 'import sys; sys.stdout.write(\" \".join(str(ord(c)) for c in "
                  "bytes(range(256)).decode(\"cp273\")))' 2>/dev/null",
                  "r");
  std::vector<int> ref;
  if (p) {
    for (int v; fscanf(p, "%d", &v) == 1;) ref.push_back(v);
    pclose(p);
  }
  VELDRA_REQUIRE(ref.size() == 256, "python3 with the cp273 codec");
  for (int e = 0; e < 256; ++e) {
    int want = ref[e] < 0x20 || (ref[e] >= 0x7F && ref[e] < 0xA0) ? 0x20 : ref[e];
    if (e == 0x05) want = 0x09;
    if (e == 0x25) want = 0x0A;
    if (e == 0x8E) want = 0xDE;
    if (e == 0xAE) want = 0xFE;
    if (e == 0xBC) want = 0xAF;
    if (e == 0x9D || e == 0xCA) want = 0x20;
    EXPECT_EQ(ct_ebcdic_to_ascii[e], want) << "EBCDIC " << e;
  }
  for (int a = 0; a < 256; ++a) {
    int want = 0x40;
    if (a == 0x09) want = 0x05;
    else if (a != 0x20 && a != 0x0A)
      for (int e = 0; e < 256; ++e)
        if (ct_ebcdic_to_ascii[e] == a) want = e;
    EXPECT_EQ(ct_ascii_to_ebcdic[a], want) << "ASCII " << a;
  }
  EXPECT_EQ(PrToAscii(0xC1), 'A');
  EXPECT_EQ(PrToEbcdic('A'), 0xC1);
  EXPECT_EQ(PrEcho(0x99), 0x99);
}

}  // namespace
