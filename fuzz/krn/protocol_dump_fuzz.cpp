// Dumps arbitrary areas with the developer trace's hex dumps: the plain dump
// in every view and the two protocol dumps, each area in a heap block of
// exactly its size. Oracles: the dump shows every byte of the area at its
// offset, the area is the same after the dump as before (the covers are
// taken away again), and a password planted where a request of its type
// carries one never shows: the 8 bytes after a 0xC9 header, at 48 of a 0x11
// request, in the connection start block of a 0xCA request (at 78 + 228,
// or, in header versions above 4, 340 - 228 before the end when the block
// closes the area, whichever lie inside it) and after a "CONN" block marker.
//
// Input: a byte choosing the dump and the view, a byte choosing where the
// password goes, then the area.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krn/dptrc/dptrace.h"
#include "krn/dptrc/qorxxpr.h"
#include "support/check.h"

using fuzzcheck::require;

namespace {

const std::uint8_t kPassword[8] = {0x3B, 0x9E, 0x21, 0xD4, 0x6A, 0x0F, 0xC5, 0x77};

// The bytes shown per offset: -1 for "xx" (hidden) or a byte missing.
std::vector<int> shown(const std::string& text, const std::uint8_t* area, size_t length) {
  std::vector<int> bytes(length, -2);
  for (size_t row = 0; row * 16 < length; ++row) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s  %6.6d  ", PrPtrToStr(area + row * 16), int(row * 16));
    const size_t at = text.find(prefix);
    require(at != std::string::npos, "every row is dumped");
    const std::string hex = text.substr(at + std::strlen(prefix), 36);
    size_t col = 0;
    for (size_t i = 0; i + 1 < hex.size() && col < 16; ++i) {
      if (hex[i] == ' ') continue;
      const size_t offset = row * 16 + col++;
      if (offset >= length) break;
      bytes[offset] = hex.compare(i, 2, "xx") == 0 ? -1 : int(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
      ++i;
    }
  }
  return bytes;
}

// The offsets where a password of this request lies inside the area.
std::vector<size_t> passwordPlaces(const std::uint8_t* a, size_t n, bool header) {
  std::vector<size_t> at;
  auto inside = [&](long long p) {
    if (p >= 0 && size_t(p) + 8 <= n) at.push_back(size_t(p));
  };
  if (header && n > 1) {
    if (a[1] == 0xC9 && n > 80) inside(80);
    if (a[1] == 0xCA) {
      inside(78 + 228);
      if (a[0] > 4) inside(static_cast<long long>(n) - 340 + 228);
    }
    if (a[1] == 0x11) inside(48);
  }
  const size_t data = header ? 80 : 0;
  static const std::uint8_t kConn[4] = {0xC3, 0xD6, 0xD5, 0xD5};
  if (n >= data + 35 && std::memcmp(a + data, kConn, 4) == 0) inside(static_cast<long long>(data) + 27);
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE* main = tmpfile();
  CTrcSetFp(main, 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const int kind = data[0] % 3;  // plain, protocol without header, with header
  const int conv = (data[0] / 3) % 3;
  const std::uint8_t where = data[1];
  fuzzcheck::Block area(data + 2, size - 2);
  const size_t n = area.n;
  if (n == 0) return 0;

  // Plant the password at one of its places.
  const std::vector<size_t> places = passwordPlaces(area.get(), n, kind == 2);
  if (kind != 0 && !places.empty()) std::memcpy(area.get() + places[where % places.size()], kPassword, 8);
  const std::string before(area.chars(), n);

  char* text = nullptr;
  size_t textLength = 0;
  FILE* out = open_memstream(&text, &textLength);
  require(out != nullptr, "a memory stream");
  if (kind == 0)
    PrBinAll(out, "fuzz", area.get(), QOR_UINT(n), conv);
  else if (kind == 1)
    PrAppc2All(out, "fuzz", area.get(), QOR_UINT(n), conv);
  else
    PrAppcAll(out, "fuzz", area.get(), QOR_UINT(n), conv);
  std::fclose(out);
  const std::string dump(text, textLength);
  std::free(text);

  require(std::memcmp(area.get(), before.data(), n) == 0, "the area is the same after the dump");
  const std::vector<int> bytes = shown(dump, area.get(), n);
  for (size_t i = 0; i < n; ++i) require(bytes[i] >= -1, "every byte is shown");
  for (size_t p : passwordPlaces(area.get(), n, kind == 2)) {
    if (std::memcmp(area.get() + p, kPassword, 8) != 0) continue;
    bool same = true;
    for (size_t i = 0; i < 8; ++i) same = same && bytes[p + i] == kPassword[i];
    require(!same, "a password never shows");
  }
  return 0;
}
