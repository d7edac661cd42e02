/*
 * Tests the functions that write 16-bit text to C streams, which encode each unit into UTF-8 on
 * its own. fputsU16 and putsU16 return bytes written. The fwrite family returns elements and
 * reports bytes through an out parameter. /dev/full forces write failures, and the
 * native-character entry points only return 0.
 */
#include "i18n/qoru16/u16_put.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "support/environment.h"
#include "support/skip.h"

namespace {

using U16 = std::basic_string<QOR_UTF16>;

// A memory stream and what was written to it.
struct MemStream {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  ~MemStream() {
    if (f) fclose(f);
    free(data);
  }
  std::string text() {
    // open_memstream updates data and size only on a flush or close.
    fflush(f);
    return std::string(data, size);
  }
};

TEST(U16Put, FputsWritesUtf8UnitByUnit) {
  MemStream m;
  ASSERT_NE(m.f, nullptr);
  EXPECT_EQ(fputsU16(U16{0xE9, 0x20AC}.c_str(), m.f), 5);
  EXPECT_EQ(m.text(), "\xC3\xA9\xE2\x82\xAC");
  // Each surrogate is encoded as its own 3-byte sequence, six bytes in all.
  EXPECT_EQ(fputsU16(U16{0xD83D, 0xDE00}.c_str(), m.f), 6);  // each half on its own
  EXPECT_EQ(m.text().substr(5), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(fputsU16(U16().c_str(), m.f), 0);
  // fputcU16 returns its argument whole, though only the low 16 bits were written.
  EXPECT_EQ(fputcU16(0x10041, m.f), 0x10041);  // the low 16 bits: U+0041
  EXPECT_EQ(m.text().substr(11), "A");
}

TEST(U16Put, FwriteCountsElementsAndBytes) {
  MemStream m;
  const U16 s{'a', 'b', 0x7FF, 0};
  size_t bytes = 99;
  // Two elements of two units each: 'a', 'b', 0x7FF (two bytes) and 0, five bytes in all.
  EXPECT_EQ(u16_fwriteU16(s.data(), 2, 2, m.f, &bytes), 2u);
  EXPECT_EQ(bytes, 5u);  // the 0 unit is written too
  EXPECT_EQ(m.text(), std::string("ab\xDF\xBF\0", 5));
  EXPECT_EQ(fwrite_unlockedU16(s.data(), 0, 3, m.f, &bytes, 1), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(fwriteU16(s.data(), 1, 1, m.f), 1u);
}

// A 4-byte buffer on /dev/full: the fifth byte's overflow fails.
TEST(U16Put, WriteErrorsCountWhatWasPut) {
  const U16 s{'a', 'b', 0x20AC, 'c'};
  for (int flPut : {0, 1}) {
    FILE* f = fopen("/dev/full", "w");
    VELDRA_REQUIRE(f != nullptr, "/dev/full");
    char buf[4];
    setvbuf(f, buf, _IOFBF, sizeof buf);
    size_t bytes = 0;
    const size_t r = fwrite_unlockedU16(s.data(), 1, 4, f, &bytes, flPut);
    // 'a' and 'b' take two bytes, and 0x20AC's third byte overflows the 4-byte buffer. So two
    // whole elements count, or (size_t)-1 with flPut.
    EXPECT_EQ(r, flPut ? static_cast<size_t>(-1) : 2u);
    EXPECT_EQ(bytes, 4u);  // the cut unit's bytes included
    fclose(f);
  }
  FILE* f = fopen("/dev/full", "w");
  setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(fputsU16(s.c_str(), f), -1);
  EXPECT_EQ(fputcU16('x', f), EOF);
  fclose(f);
}

TEST(U16Put, PutsAddsANewline) {
  veldra_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/out";
  // Pending output is flushed before fd 1 is swapped and again before it is restored, so nothing
  // lands in the wrong file.
  fflush(stdout);
  const int saved = dup(1);
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  const int empty = putsU16(U16().c_str());
  const int text = putsU16(U16{'h', 0xE9}.c_str());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(f);
  EXPECT_EQ(empty, 1);
  // 'h', two bytes for 0xE9, and the newline.
  EXPECT_EQ(text, 4);
  FILE* r = fopen(path.c_str(), "r");
  char got[16] = {};
  EXPECT_EQ(fread(got, 1, sizeof got, r), 5u);
  fclose(r);
  EXPECT_STREQ(got, "\nh\xC3\xA9\n");
}

TEST(U16Put, NativeEntryPointsAreInert) {
  EXPECT_EQ(fputcU('x', stdout), 0);
  EXPECT_EQ(fputsU("x", stdout), 0);
  EXPECT_EQ(putsU("x"), 0);
}

}  // namespace
