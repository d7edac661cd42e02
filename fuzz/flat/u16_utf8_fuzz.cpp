// Reads arbitrary bytes with the 16-bit character library's UTF-8 readers,
// source and target each in a heap block of exactly their size. Oracles: a
// plain model of the documented scheme (one to four bytes, lead bytes
// 0xC0..0xF7, continuation bytes 10xxxxxx, values up to 0x10FFFF, overlong
// forms and surrogates taken as they decode, values from 0x10000 as a
// surrogate pair) gives the same units, counts and errors, with and without
// replacement and for every target size; the NUL-terminated reader agrees
// with it up to the terminator; and any units written as UTF-8 read back to
// the same units.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flat/nlsui1.h"
#include "support/check.h"

using fuzzcheck::Block;
using fuzzcheck::require;

namespace {

const size_t kUnlimited = size_t(-1);

// One sequence at p (at most avail bytes): its length, 0 when invalid.
unsigned decodeOne(const std::uint8_t* p, size_t avail, std::uint32_t& v) {
  const std::uint8_t b = p[0];
  const unsigned n = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
  if (n == 0 || n > avail) return 0;
  v = n == 1 ? b : b & (0xFFu >> (n + 1));
  for (unsigned i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3F);
  }
  return v > 0x10FFFF ? 0 : n;
}

struct Result {
  size_t value = 0;
  int error = 0;  // EILSEQ, ERANGE or 0
  int replaced = 0;
  std::vector<std::uint16_t> units;  // what lands in the target
};

// Utf8snToU2n over n bytes (a known length) into room units (0: counting).
Result model(const std::uint8_t* p, size_t n, size_t room, bool replace) {
  Result r;
  const size_t cap = room == 0 ? kUnlimited : room;
  if (n == 0) return r;
  size_t i = 0;
  for (;;) {
    std::uint32_t v = 0;
    const unsigned len = decodeOne(p + i, n - i, v);
    if (len == 0) {
      if (!replace) {
        if (room) r.units.push_back(0);
        r.error = EILSEQ;
        r.value = 0;
        return r;
      }
      ++r.replaced;
      v = 0xFFFD;
      i += 1;
    } else {
      i += len;
    }
    if (v < 0x10000) {
      r.units.push_back(std::uint16_t(v));
    } else {
      r.units.push_back(std::uint16_t(0xD800 + ((v - 0x10000) >> 10)));
      if (r.units.size() != cap) r.units.push_back(std::uint16_t(0xDC00 + (v & 0x3FF)));
    }
    if (i >= n) {
      r.value = r.units.size();
      break;
    }
    if (r.units.size() == cap) {
      r.error = ERANGE;
      r.value = 0;
      break;
    }
  }
  if (!room) r.units.clear();
  return r;
}

void checkAgainstModel(const std::uint8_t* data, size_t n, size_t room, bool replace) {
  Block src(data, n);
  Block dst(room * 2);
  std::uint16_t* d = reinterpret_cast<std::uint16_t*>(dst.get());
  std::memset(d, 0xEE, room * 2);
  int replaced = -1;
  errno = 0;
  const size_t got = Utf8snToU2n(room ? d : nullptr, room, src.chars(), n, replace ? &replaced : nullptr, 0xFFFD);
  const int error = errno;
  const Result want = model(data, n, room, replace);
  require(got == want.value, "Utf8snToU2n result as the model");
  if (want.error) require(error == want.error, "Utf8snToU2n error as the model");
  if (replace) require(replaced == want.replaced, "Utf8snToU2n replacements as the model");
  for (size_t k = 0; k < want.units.size() && k < room; ++k)
    require(d[k] == want.units[k], "Utf8snToU2n units as the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const size_t pick = data[0];
  const std::uint8_t* p = data + 1;
  const size_t n = size - 1;

  const size_t need = model(p, n, 0, true).value;
  for (bool replace : {false, true}) {
    checkAgainstModel(p, n, 0, replace);
    checkAgainstModel(p, n, need + 1, replace);
    checkAgainstModel(p, n, pick % (need + 2), replace);
  }

  // NUL-terminated: the model up to the first character that decodes to 0
  // (a NUL byte, or an overlong form of it).
  {
    const size_t bytes = strnlen(reinterpret_cast<const char*>(p), n);
    Block src(bytes + 1);
    std::memcpy(src.get(), p, bytes);
    src.get()[bytes] = 0;
    size_t text = 0;
    bool invalid = false;
    for (;;) {
      std::uint32_t v = 0;
      const unsigned len = decodeOne(src.get() + text, bytes + 1 - text, v);
      if (len == 0) invalid = true;
      if (len == 0 || v == 0) break;
      text += len;
    }
    Result want = model(p, text, 0, false);
    if (invalid) want.error = EILSEQ;
    errno = 0;
    const size_t counted = Utf8sToU2s(nullptr, src.chars(), 0);
    if (want.error) {
      require(counted == kUnlimited && errno == EILSEQ, "Utf8sToU2s refuses what the model refuses");
    } else {
      require(counted == want.value, "Utf8sToU2s counts as the model");
      Block dst((counted + 1) * 2);
      std::uint16_t* d = reinterpret_cast<std::uint16_t*>(dst.get());
      require(Utf8sToU2s(d, src.chars(), counted + 1) == counted && d[counted] == 0, "Utf8sToU2s terminates");
      const Result units = model(p, text, counted + 1, false);
      require(counted == 0 || std::memcmp(d, units.units.data(), counted * 2) == 0, "Utf8sToU2s units as the model");
    }
  }

  // Any units through UTF-8 and back.
  {
    const size_t count = n / 2;
    Block units(p, count * 2);
    const std::uint16_t* u = reinterpret_cast<const std::uint16_t*>(units.get());
    Block text(count * 3);
    const size_t bytes = U2nToUtf8(text.chars(), u, count);
    require(bytes <= count * 3, "U2nToUtf8 within three bytes a unit");
    require(count == 0 || U2snToUtf8n(nullptr, 0, u, count) == bytes, "U2snToUtf8n counts what U2nToUtf8 writes");
    Block back(count * 2);
    std::uint16_t* b = reinterpret_cast<std::uint16_t*>(back.get());
    errno = 0;
    const size_t read = Utf8snToU2n(count ? b : nullptr, count, text.chars(), bytes, nullptr, 0);
    require(read == count && (count == 0 || std::memcmp(b, u, count * 2) == 0), "units read back");
    // A bounded writer either writes what U2nToUtf8 wrote or refuses.
    const size_t room = pick % (bytes + 2);
    Block capped(room);
    errno = 0;
    const size_t w = count ? U2snToUtf8n(room ? capped.chars() : nullptr, room, u, count) : 0;
    if (room >= bytes) require(w == bytes && std::memcmp(capped.get(), text.get(), bytes) == 0, "a target of room");
    else if (room > 0) require(w == 0 && errno == ERANGE, "a short target is refused");
  }
  return 0;
}
