// 16-bit text onto stdio streams as UTF-8.
#include "i18n/qoru16/u16_put.h"

#include "flat/nlsui_utf8.h"
#include "i18n/qoru16/u16_str.h"

namespace {

// Puts the bytes of one unit; the number put before a refused byte, or all.
unsigned put_unit(QOR_UTF16 u, FILE* stream, bool* failed) {
  // Three bytes are the most one 16-bit unit needs in UTF-8; utf8_put_unit returns the end of what
  // it wrote, so the difference is the byte count.
  char b[3];
  const unsigned n = static_cast<unsigned>(nlsui::utf8_put_unit(b, u) - b);
  for (unsigned i = 0; i < n; ++i) {
    // The first refused byte stops the unit; the bytes before it stay in the stream and are
    // counted.
    if (putc_unlocked(b[i], stream) == EOF) {
      *failed = true;
      return i;
    }
  }
  return n;
}

// Stream lock held for one call.
struct StreamLock {
  FILE* f;
  // The constructor locks and the destructor unlocks, so every return path releases the stream;
  // copying is deleted so one lock is never released twice.
  explicit StreamLock(FILE* s) : f(s) { flockfile(f); }
  ~StreamLock() { funlockfile(f); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
};

}  // namespace

extern "C" {

size_t fwrite_unlockedU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt,
                          int flPut) {
  const size_t units = size * count;
  size_t bytes = 0;
  bool failed = false;
  size_t i = 0;
  // Stops after the first failing unit, with i then one past it.
  for (; i < units && !failed; ++i) bytes += put_unit(p[i], stream, &failed);
  if (byte_cnt) *byte_cnt = bytes;
  if (units == 0) return 0;
  if (!failed) return count;
  if (flPut) return static_cast<size_t>(-1);
  // Example: size 2, count 3, a failure on unit index 4 leaves i = 5, so (5 - 1) / 2 = 2 whole
  // elements.
  return (i - 1) / size;  // the cut unit is not complete
}

size_t fwriteU16_impl(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt) {
  StreamLock lock(stream);
  return fwrite_unlockedU16(p, size, count, stream, byte_cnt, 0);
}

size_t u16_fwriteU(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt) {
  return fwriteU16_impl(p, size, count, stream, byte_cnt);
}

size_t u16_fwriteU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt) {
  return fwriteU16_impl(p, size, count, stream, byte_cnt);
}

size_t fwriteU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream) {
  return fwriteU16_impl(p, size, count, stream, nullptr);
}

int putc_unlockedU16(int wc, FILE* stream) {
  bool failed = false;
  put_unit(static_cast<QOR_UTF16>(wc), stream, &failed);
  return failed ? EOF : wc;
}

int fputcU16(int wc, FILE* stream) {
  StreamLock lock(stream);
  return putc_unlockedU16(wc, stream);
}

int fputsU16(const QOR_UTF16* s, FILE* stream) {
  StreamLock lock(stream);
  size_t bytes = 0;
  // Size 1 makes each unit an element; flPut turns any failure into (size_t)-1, so a cut write
  // gives -1, not its bytes.
  if (fwrite_unlockedU16(s, 1, strlenU16(s), stream, &bytes, 1) == static_cast<size_t>(-1)) return -1;
  return static_cast<int>(bytes);
}

int putsU16(const QOR_UTF16* s) {
  // One lock covers the text and the newline, so no other locked writer lands between them; the
  // count adds 1 for the newline byte.
  StreamLock lock(stdout);
  size_t bytes = 0;
  if (fwrite_unlockedU16(s, 1, strlenU16(s), stdout, &bytes, 1) == static_cast<size_t>(-1)) return -1;
  if (putc_unlocked('\n', stdout) == EOF) return -1;
  return static_cast<int>(bytes + 1);
}

int fputcU(int, FILE*) { return 0; }
int fputsU(const QOR_UC*, FILE*) { return 0; }
int putsU(const QOR_UC*) { return 0; }

}  // extern "C"
