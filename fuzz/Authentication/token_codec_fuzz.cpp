// Drives the token codec with received bytes: the admission test, reading
// every parameter in each of its forms, assign, append and splice, and
// writing what was read into a new token. Every accepted token reads back
// into the same parameters once the codec has written them again, and no
// call reads past what it was given (the tokens lie in heap blocks of
// exactly their size).
// Input: one byte of settings (bits 0-3: where the input splits into a first
// and a second token, in sixteenths; bits 4-7: the splice count), then the
// two tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Manager/CodecSQL.hpp"
#include "Authentication/Trace.hpp"
#include "duz/string"

namespace {

using Authentication::Codec;
using Authentication::CodecSQL;
using Authentication::Length;
using CodecPtr = duz::smart_ptr<Codec>;

struct Params {
  std::vector<std::vector<uint8_t>> items;
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Every parameter from the read position, through the three reading forms
// in turn.
Params readAll(Codec& codec, duz::allocator& a) {
  Params p;
  for (unsigned i = 0;; ++i) {
    Length length = 0;
    if (!codec.readParameter(length)) break;
    std::vector<uint8_t> item(length);
    if (i % 3 == 0) {
      Length got = 0;
      check(codec.readParameter(item.empty() ? nullptr : item.data(), got) && got == length);
    } else if (i % 3 == 1) {
      void* data = nullptr;
      Length got = 0;
      check(codec.getParameter(data, got) && got == length);
      if (length != 0) std::memcpy(item.data(), data, length);
    } else {
      duz::string text(a);
      check(codec.readParameter(text) && text.size() == length);
      if (length != 0) std::memcpy(item.data(), text.data(), length);
    }
    p.items.push_back(std::move(item));
  }
  return p;
}

bool writable(const Params& p) {
  if (p.items.empty() || p.items.size() > 255) return false;
  for (const auto& item : p.items)
    if (item.size() > 0xFFFF) return false;
  return true;
}

// Writes the parameters again: each write is taken exactly while the token
// stays within the largest token a reader takes (a one-byte prefix read may
// be written as three bytes), and a refused one leaves the token as it was.
void roundTrip(const Params& p, duz::allocator& a) {
  if (!writable(p)) return;
  CodecPtr out = Codec::create(a);
  uint64_t written = Authentication::TokenLayout::HEADER_SIZE;
  for (const auto& item : p.items) {
    written += Authentication::TokenLayout::writtenPrefixSize(Length(item.size())) + item.size();
    const bool fits = written <= Authentication::LENGTH_RESTRICTION;
    Length before = 0;
    out->read(before);
    check(out->writeParameter(item.empty() ? static_cast<const void*>("") : item.data(), Length(item.size())) == fits);
    if (!fits) {
      Length after = 0;
      out->read(after);
      check(after == before);
      return;
    }
  }
  void* data = nullptr;
  Length length = 0;
  check(out->get(data, length));
  std::vector<uint8_t> exact(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  CodecPtr back = Codec::create(exact.data(), Length(exact.size()), a);
  check(back.is_valid());
  check(readAll(*back, a).items == p.items);
}

struct TraceAll {
  TraceAll() {
    TRACE_AUTHENTICATION.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
    TRACE_AUTHENTICATION_CODEC.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
  }
} s_traceAll;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  const size_t rest = size - 1;
  const size_t split = rest * (settings & 15) / 16;
  const std::vector<uint8_t> first(data + 1, data + 1 + split);
  const std::vector<uint8_t> second(data + 1 + split, data + size);
  const uint8_t* firstData = first.empty() ? nullptr : first.data();
  const uint8_t* secondData = second.empty() ? nullptr : second.data();
  duz::allocator& a = duz::allocator::global_allocator();

  uint32_t count = 0;
  const bool valid = CodecSQL::validateInputData(firstData, Length(first.size()), count);
  CodecPtr codec = Codec::create(firstData, Length(first.size()), a);
  check(codec.is_valid() == valid);
  if (valid) {
    check(codec->getParameterCount() == count);
    const Params p = readAll(*codec, a);
    check(p.items.size() == count);
    roundTrip(p, a);
  }

  // Whole-token operations on a codec holding the first token or nothing.
  CodecPtr work = valid ? Codec::create(firstData, Length(first.size()), a) : Codec::create(a);
  work->append(secondData, Length(second.size()));
  CodecPtr part = work->splice(settings >> 4);
  if (part.is_valid()) readAll(*part, a);
  readAll(*work, a);
  work->assign(secondData, Length(second.size()));
  Length length = 0;
  work->readParameter(length);
  CodecPtr again = work->splice(1);
  if (again.is_valid()) readAll(*again, a);
  work->writeParameter(secondData != nullptr ? static_cast<const void*>(secondData) : "", Length(second.size()));
  void* whole = nullptr;
  if (work->get(whole, length)) {
    // What the codec holds is always a token it accepts again: no write or
    // append makes it longer than a reader takes.
    const std::vector<uint8_t> exact(static_cast<uint8_t*>(whole), static_cast<uint8_t*>(whole) + length);
    check(CodecSQL::validateInputData(exact.data(), Length(exact.size()), count));
  }
  return 0;
}
