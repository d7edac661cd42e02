// Hex dumps and their character views.
#include "krn/dptrc/qorxxpr.h"

#include <string.h>

#include "krn/dptrc/dptrace.h"
#include "krn/dptrc/dptrcint.h"

extern "C" {

// Code page 273 (EBCDIC, Germany and Austria) read as ISO 8859-1: controls
// give a blank except 0x05 (TAB) and 0x25 (LF); the two thorns exchanged
// (0x8E, 0xAE); 0xBC gives the macron 0xAF; 0x9D and 0xCA give a blank.
const QOR_RAW ct_ebcdic_to_ascii[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x09, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0xA0, 0xE2, 0x7B, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xC4, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0x7E, 0xDC, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xC2, 0x5B, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xF6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0xA7, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xDE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0x20, 0xC6, 0xA4,
    0xB5, 0xDF, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xFE, 0xAE,
    0xA2, 0xA3, 0xA5, 0xB7, 0xA9, 0x40, 0xB6, 0xBC, 0xBD, 0xBE, 0xAC, 0x7C, 0xAF, 0xA8, 0xB4, 0xD7,
    0xE4, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x20, 0xF4, 0xA6, 0xF2, 0xF3, 0xF5,
    0xFC, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0x7D, 0xF9, 0xFA, 0xFF,
    0xD6, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0x5C, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0x5D, 0xD9, 0xDA, 0x20,
};
// The inverse of the table above; blank and LF give the EBCDIC blank 0x40,
// TAB gives 0x05, and so does every byte the table never yields.
const QOR_RAW ct_ascii_to_ebcdic[256] = {
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x05, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0xB5, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x63, 0xEC, 0xFC, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x43, 0xBB, 0xDC, 0x59, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
    0x41, 0xAA, 0xB0, 0xB1, 0x9F, 0xB2, 0xCC, 0x7C, 0xBD, 0xB4, 0x9A, 0x8A, 0xBA, 0x40, 0xAF, 0xBC,
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x40, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,
    0x64, 0x65, 0x62, 0x66, 0x4A, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xE0, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0x5A, 0xAD, 0x8E, 0xA1,
    0x44, 0x45, 0x42, 0x46, 0xC0, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0x6A, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xD0, 0x8D, 0xAE, 0xDF,
};

}  // extern "C"

namespace {

constexpr int kColumns = 16;
const QOR_RAW dpHidePat1Pre[] = {'S', 'I', 'D', ':', 'A', 'N', 'O', 'N', ':'};
const QOR_RAW dpHidePat2Pre[] = {'S', 'I', 'D', '%', '3', 'a', 'A', 'N', 'O', 'N', '%', '3', 'a'};
const QOR_RAW dpHidePat1Post[] = {'-', 'A', 'T', 'T'};
const QOR_RAW dpHidePat2Post[] = {'-', 'N', 'E', 'W'};

// Hiding state across the lines of one dump (under DpLock).
QOR_BOOL hide = 0;
QOR_UINT hideBeginIndex = 0;
QOR_INT hideEndIndex = -1;
char ptr_text[64];

void reset_hiding() {
  hide = 0;
  hideBeginIndex = 0;
  hideEndIndex = -1;
}

// The marker must begin before the area's length less its own length.
bool marker_at(const QOR_RAW* area, QOR_UINT len, QOR_UINT at, const QOR_RAW* marker, QOR_UINT mlen) {
  return static_cast<unsigned long long>(at) + mlen < len && memcmp(area + at, marker, mlen) == 0;
}

// Whether the byte at offset `at` is hidden; moves the hiding state on. Once
// a region has ended, a new one may start at any later byte, also on the same
// line, so that no second identifier shows.
bool hidden(const QOR_RAW* area, QOR_UINT len, QOR_UINT at) {
  if (!dptrc::dpTrcHidingActive) return false;
  if (hide && hideEndIndex >= 0 && at >= static_cast<QOR_UINT>(hideEndIndex)) reset_hiding();
  if (!hide && (marker_at(area, len, at, dpHidePat1Pre, sizeof dpHidePat1Pre) ||
                marker_at(area, len, at, dpHidePat2Pre, sizeof dpHidePat2Pre))) {
    hide = 1;
    hideBeginIndex = at;
    hideEndIndex = -1;
  }
  if (hide && hideEndIndex == -1 && at > hideBeginIndex &&
      (marker_at(area, len, at, dpHidePat1Post, sizeof dpHidePat1Post) ||
       marker_at(area, len, at, dpHidePat2Post, sizeof dpHidePat2Post)))
    hideEndIndex = static_cast<QOR_INT>(at + sizeof dpHidePat1Post);
  return hide && at >= hideBeginIndex && (hideEndIndex == -1 || at < static_cast<QOR_UINT>(hideEndIndex));
}

CONV_FCT_PTR view_of(int conv) {
  switch (conv) {
    case 0: return PrEcho;
    case 1: return PrToAscii;
    case 2: return PrToEbcdic;
    default: return nullptr;
  }
}

void dump(FILE* hdl, const QOR_UC* title, const QOR_RAW* area, QOR_UINT length, int conv, QOR_UINT conv_offset) {
  const CONV_FCT_PTR view = view_of(conv);
  if (!area || length == 0 || !view) return;
  const int rows = static_cast<int>((length + kColumns - 1) / kColumns);
  const int last_col = static_cast<int>((length - 1) % kColumns);
  char rule[73];
  memset(rule, '-', 72);
  rule[72] = 0;
  char line[PR_DISP_LINE_SIZE];
  DpLock();
  const int saved = EntLev;
  EntLev = 2;
  DpTrcNoTi(hdl, "Adresse   Offset  %s\n", title ? title : "");
  DpTrcNoTi(hdl, "%s\n", rule);
  for (int row = 0; row < rows; ++row) {
    const QOR_UINT index = static_cast<QOR_UINT>(row) * kColumns;
    ThDispLine(line, area + index, index, row, static_cast<int>(index), area, length, rows, last_col, view,
               conv_offset, row == 0);
    DpTrcNoTi(hdl, "%s", line);
  }
  DpTrcNoTi(hdl, "%s\n", rule);
  EntLev = saved;
  DpUnlock();
}

// Bytes covered in the caller's area for the time of a dump.
class Covers {
 public:
  Covers(QOR_RAW* area, QOR_UINT len) : area_(area), len_(len) {}
  ~Covers() {
    for (int i = n_ - 1; i >= 0; --i) memcpy(area_ + saved_[i].at, saved_[i].bytes, saved_[i].count);
  }
  // Covers up to 8 bytes from `at`, as far as they lie inside the area.
  void cover(QOR_UINT at, QOR_UINT count, QOR_RAW fill) {
    if (at >= len_ || n_ == kMax) return;
    if (count > len_ - at) count = len_ - at;
    Saved& s = saved_[n_++];
    s.at = at;
    s.count = count;
    memcpy(s.bytes, area_ + at, count);
    memset(area_ + at, fill, count);
  }

 private:
  static constexpr int kMax = 4;
  struct Saved {
    QOR_UINT at, count;
    QOR_RAW bytes[8];
  };
  QOR_RAW* area_;
  QOR_UINT len_;
  Saved saved_[kMax];
  int n_ = 0;
};

constexpr QOR_UINT kHeader = 80;
constexpr QOR_UINT kStartBlockAt = 78;     // old header layouts (version 4 or less)
constexpr QOR_UINT kStartBlockTail = 340;  // newer layouts: the block ends the area
constexpr QOR_UINT kPasswordAt = 228;      // in the connection start block
constexpr QOR_RAW kConn[] = {0xC3, 0xD6, 0xD5, 0xD5};  // "CONN" in EBCDIC

void protocol_dump(FILE* hdl, const QOR_UC* title, QOR_RAW* area, QOR_UINT len, int conv, bool header) {
  if (!area) return;
  const QOR_RAW fill = conv == 1 ? 0xE7 : conv == 2 ? 0xEC : 0x58;
  Covers covers(area, len);
  const QOR_UINT data = header ? kHeader : 0;
  const bool raw = header && len <= kHeader;
  // The block marker is looked for before any cover changes the bytes: a
  // cover of the start block may overlap it.
  const bool conn = !raw && len >= data + 35 && memcmp(area + data, kConn, sizeof kConn) == 0;
  if (header) {
    const QOR_RAW type = len > 1 ? area[1] : 0;
    if (type == 0xC9 && len > kHeader) {
      covers.cover(kHeader, 8, 'X');
    } else if (type == 0xCA) {
      // The password is covered wherever the layout may put it, as far as it
      // lies inside the area. Old layouts hold the block at 78. Newer ones
      // with bit 0x04 of byte 30 end the area with it; when the area is too
      // short for the whole block after the header, or the bit is clear,
      // both places are covered.
      const bool old_layout = area[0] <= 4;
      const bool tail_block = !old_layout && len >= kHeader + kStartBlockTail && (area[30] & 0x04) != 0;
      if (!tail_block) covers.cover(kStartBlockAt + kPasswordAt, 8, 'X');
      if (!old_layout && len >= kStartBlockTail - kPasswordAt)
        covers.cover(len - kStartBlockTail + kPasswordAt, 8, 'X');
    } else if (type == 0x11) {
      covers.cover(48, 8, 'X');
    }
  }
  if (conn) covers.cover(data + 27, 8, fill);
  if (raw) dump(hdl, title, area, len, 0, 0);
  else dump(hdl, title, area, len, conv, header ? kHeader : 0);
}

}  // namespace

extern "C" {

QOR_RAW PrEcho(QOR_RAW c) { return c; }
QOR_RAW PrToAscii(QOR_RAW c) { return ct_ebcdic_to_ascii[c]; }
QOR_RAW PrToEbcdic(QOR_RAW c) { return ct_ascii_to_ebcdic[c]; }

const QOR_UC* PrPtrToStr(const void* p) {
  snprintf(ptr_text, sizeof ptr_text, "%p", p);
  return ptr_text;
}

int ThDispLine(QOR_UC* line, const QOR_RAW* line_addr, QOR_UINT index, int row, int offset, const QOR_RAW* area,
               QOR_UINT area_len, int rows, int last_col, CONV_FCT_PTR view, QOR_UINT conv_offset,
               QOR_BOOL first_line) {
  if (!area || !line) return 0;
  if (first_line) reset_hiding();
  size_t pos = static_cast<size_t>(snprintf(line, PR_DISP_LINE_SIZE, "%p  %6.6d  ",
                                            static_cast<const void*>(line_addr), offset));
  const int cols = row == rows - 1 ? last_col + 1 : kColumns;
  bool hid[kColumns] = {};
  for (int c = 0; c < kColumns; ++c) {
    if (c < cols) {
      const QOR_UINT at = index + static_cast<QOR_UINT>(c);
      hid[c] = hidden(area, area_len, at);
      if (hid[c]) memcpy(line + pos, "xx", 2);
      else snprintf(line + pos, 3, "%02x", area[at]);
    } else {
      memcpy(line + pos, "  ", 2);
    }
    pos += 2;
    if (c % 4 == 3) line[pos++] = ' ';
  }
  line[pos++] = '|';
  for (int c = 0; c < kColumns; ++c) {
    char ch = ' ';
    if (c < cols) {
      const QOR_UINT at = index + static_cast<QOR_UINT>(c);
      const QOR_RAW b = at < conv_offset ? area[at] : view(area[at]);
      ch = hid[c] || b < 0x20 || b > 0x7E ? '.' : static_cast<char>(b);
    }
    line[pos++] = ch;
  }
  line[pos++] = '|';
  line[pos++] = '\n';
  line[pos] = 0;
  return 0;
}

void PrBinAll(FILE* hdl, const QOR_UC* title, const QOR_RAW* area, QOR_UINT length, int conv) {
  dump(hdl, title, area, length, conv, 0);
}

void PrAppc2All(FILE* hdl, const QOR_UC* title, QOR_RAW* area, QOR_UINT length, int conv) {
  protocol_dump(hdl, title, area, length, conv, false);
}

void PrAppcAll(FILE* hdl, const QOR_UC* title, QOR_RAW* area, QOR_UINT length, int conv) {
  protocol_dump(hdl, title, area, length, conv, true);
}

}  // extern "C"
