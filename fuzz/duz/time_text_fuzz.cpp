// Reads arbitrary text with the time parsers (date, time of day, stamp,
// duration, and the stamp from a date and a time text): each either gives a
// value or raises time_conversion_error or overflow_error (its
// time_overflow_error included); anything else escaping is a finding. Every
// value the writers show in a layout the parsers read comes back unchanged.
#include "duz/stdexcept"
#include "duz/time"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void require(bool ok, const char* what, const char* text) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s for \"%s\"\n", what, text);
    std::abort();
  }
}

// Runs one parse; the documented errors are marked handled and ignored.
template <class F>
void parse(F f) {
  try {
    f();
  } catch (const duz::time_conversion_error& x) {
    x.mark_processed();
  } catch (const duz::overflow_error& x) {
    x.mark_processed();
  }
}

// A heap copy of n bytes and a NUL, so that ASan sees a read past the NUL.
std::unique_ptr<char[]> copyText(const std::uint8_t* data, std::size_t n) {
  std::unique_ptr<char[]> p(new char[n + 1]);
  if (n) std::memcpy(p.get(), data, n);
  p[n] = '\0';
  return p;
}

std::uint64_t take64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t v = 0;
  std::memcpy(&v, data, size < 8 ? size : 8);
  return v;
}

// The layouts the parsers read back (WEUR's week-day and 'h' are not).
constexpr duz::time_formats readable[] = {duz::ISO, duz::USA, duz::EUR, duz::JIS, duz::MERU};

void roundTrips(std::uint64_t r) {
  char buf[64];
  for (duz::time_formats fmt : readable) {
    const duz::time_stamp stamp(static_cast<std::uint64_t>(r % (duz::TIME_max_sec + 1)));
    require(stamp.c_str(buf, sizeof buf, fmt) != nullptr, "stamp written", "");
    require(duz::time_stamp(buf).seconds() == stamp.seconds(), "stamp read back", buf);

    const duz::time_date date(static_cast<std::uint32_t>(r % (duz::DATE_max)));
    require(date.c_str(buf, sizeof buf, fmt) != nullptr, "date written", "");
    require(duz::time_date(buf).days() == date.days(), "date read back", buf);

    const duz::time_day day(static_cast<std::int32_t>(r % (duz::SEC_PER_DAY + 1)));
    require(day.c_str(buf, sizeof buf, fmt) != nullptr, "time of day written", "");
    require(duz::time_day(buf).seconds() == day.seconds(), "time of day read back", buf);

    // hhmmss holds hours below 100 only.
    const std::int64_t span = fmt == duz::MERU ? 100 * 3600 : duz::TIMEDIF_max_sec + 1;
    const std::int64_t s = static_cast<std::int64_t>(r % static_cast<std::uint64_t>(span));
    const duz::time_diff diff((r >> 63) ? -s : s);
    require(diff.c_str(buf, sizeof buf, fmt) != nullptr, "duration written", "");
    require(duz::time_diff(buf).seconds() == diff.seconds(), "duration read back", buf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto whole = copyText(data, size);
  const char* text = whole.get();
  parse([&] { duz::time_date d(text); });
  parse([&] { duz::time_day d(text); });
  parse([&] { duz::time_stamp s(text); });
  parse([&] { duz::time_diff d(text); });

  // A date and a time text, split at the first NUL of the input.
  const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (nul != nullptr) {
    const std::size_t n = static_cast<std::size_t>(nul - data);
    auto date = copyText(data, n);
    auto time = copyText(nul + 1, size - n - 1);
    parse([&] { duz::time_stamp s(date.get(), time.get()); });
  }

  roundTrips(take64(data, size));
  return 0;
}
