// Checks and helpers shared by the fuzz targets.
#ifndef FUZZ_SUPPORT_CHECK_H
#define FUZZ_SUPPORT_CHECK_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzzcheck {

// A failed oracle: the message on standard error, then abort, which both
// libFuzzer and the replay driver report as a finding.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// A heap block of exactly n bytes (one byte, never used, when n is 0), so
// that the sanitizers see a read or write past it.
struct Block {
  std::unique_ptr<std::uint8_t[]> p;
  std::size_t n;
  explicit Block(std::size_t size) : p(new std::uint8_t[size ? size : 1]), n(size) {}
  Block(const void* data, std::size_t size) : Block(size) {
    if (size) std::memcpy(p.get(), data, size);
  }
  std::uint8_t* get() { return p.get(); }
  char* chars() { return reinterpret_cast<char*>(p.get()); }
  std::uint8_t* begin() const { return p.get(); }
  std::uint8_t* end() const { return p.get() + n; }
  // True when the length bytes from q lie inside the block.
  bool holds(const void* q, std::uint64_t length) const {
    const std::uint8_t* b = static_cast<const std::uint8_t*>(q);
    return b >= begin() && b <= end() && std::uint64_t(end() - b) >= length;
  }
};

// Reads the input front to back: fixed-size numbers, then length-prefixed or
// separated parts; a reader past the end gives zeros and empty parts.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t byte() { return at_ < n_ ? p_[at_++] : 0; }
  // Low part first: the operands of one expression may be read in either order.
  std::uint16_t u16() {
    const std::uint8_t low = byte();
    return std::uint16_t(low | byte() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | std::uint32_t(u16()) << 16;
  }
  // The next min(count, left) bytes.
  std::string bytes(std::size_t count) {
    count = count < n_ - at_ ? count : n_ - at_;
    std::string s(reinterpret_cast<const char*>(p_ + at_), count);
    at_ += count;
    return s;
  }
  // The bytes up to the next separator (dropped) or the end.
  std::string until(std::uint8_t separator) {
    const void* hit = std::memchr(p_ + at_, separator, n_ - at_);
    std::size_t end = hit ? std::size_t(static_cast<const std::uint8_t*>(hit) - p_) : n_;
    std::string s(reinterpret_cast<const char*>(p_ + at_), end - at_);
    at_ = hit ? end + 1 : end;
    return s;
  }
  std::string rest() { return bytes(n_ - at_); }
  std::size_t left() const { return n_ - at_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// A folder of the process's own under $TMPDIR (or /tmp), made on the first
// call and removed with everything in it when the process exits.
inline const char* temporaryFolder() {
  // Never destroyed: the exit handler runs after the statics' destructors.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    auto* t = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veldra-fuzz-XXXXXX");
    require(::mkdtemp(&(*t)[0]) != nullptr, "a temporary folder");
    return t;
  }();
  static const bool removed = std::atexit([] {
    ::nftw(folder->c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p), 0; }, 16,
           FTW_DEPTH | FTW_PHYS);
  }) == 0;
  (void)removed;
  return folder->c_str();
}

// Standard output and error go to memory files while the object lives;
// text() gives what was written to one of them.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(nullptr);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = ::dup(fd);
      files_[fd - 1] = ::memfd_create("fuzz-output", 0);
      ::dup2(files_[fd - 1], fd);
    }
  }
  ~CapturedOutput() {
    std::fflush(nullptr);
    for (int fd : {1, 2}) {
      ::dup2(saved_[fd - 1], fd);
      ::close(saved_[fd - 1]);
      ::close(files_[fd - 1]);
    }
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text(int fd) const {
    std::string s;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(files_[fd - 1], buf, sizeof buf, at)) > 0) {
      s.append(buf, std::size_t(n));
      at += n;
    }
    return s;
  }

 private:
  int saved_[2];
  int files_[2];
};

}  // namespace fuzzcheck

#endif
