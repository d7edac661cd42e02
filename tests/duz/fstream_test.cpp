/*
 * Tests the library's file streams and file buffer against temporary files, a pipe and /dev/full.
 * Regular files are read in windows of one mebibyte, counted by windows_read. Output goes to the
 * file a page-sized buffer at a time, and the rest goes out on flush or close. The tests also
 * cover open modes and failures, positions, put-back, a file truncated under a reader, offsets
 * past 4 GiB, and line reading compared with libstdc++. Each test gets a fixture holding a fresh
 * temporary folder and a TestAllocator that every stream is built with.
 */
#include "duz/fstream"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "duz/string"
#include "test_allocator.h"
#include "support/environment.h"
#include "support/skip.h"

namespace {

using duz::ios_base;

// A temporary folder, removed with what it holds.
class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test stops here if the folder could not be made, so path() never builds names from an
    // empty folder.
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  veldra_test::TempDir tmp_{"duz-fstream"};
  std::string path(const char* name) {
    std::string p = dir_ + "/" + name;
    files_.push_back(p);
    return p;
  }
  static void writeFile(const std::string& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
  }
  static std::string readFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static long long sizeOf(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  }
  // Byte i is 'a' + (i*7 + i/4096) % 26, so successive 4096-byte blocks differ: byte 0 is 'a' and
  // byte 4096 is 'a' + 28673 % 26 = 'v'.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
    return s;
  }

  test::TestAllocator a;

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FileStreams, RegularFileIsReadInWindowsOfOneMebibyte) {
  const std::string p = path("big");
  // Three mebibytes and 10 bytes take four windows, the last holding 10 bytes. Asking for 5 bytes
  // more than the file holds sets eofbit and failbit, while gcount still reports every byte read.
  const std::string data = pattern(3 * 1048576 + 10);
  writeFile(p, data);
  duz::ifstream in(p.c_str(), a);
  ASSERT_TRUE(in.is_open());
  std::string got(data.size() + 5, '\0');
  in.read(&got[0], duz::streamsize(got.size()));
  EXPECT_EQ(in.gcount(), duz::streamsize(data.size()));
  EXPECT_EQ(in.rdstate(), ios_base::eofbit | ios_base::failbit);
  got.resize(data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(in.rdbuf()->windows_read(), 4u);
}

TEST_F(FileStreams, EmptyFileEndsAtOnce) {
  const std::string p = path("empty");
  writeFile(p, "");
  duz::ifstream in(p.c_str(), a);
  EXPECT_EQ(in.get(), -1);
  EXPECT_EQ(in.rdstate(), ios_base::eofbit | ios_base::failbit);
}

TEST_F(FileStreams, OutputGoesOutOneBufferAtATime) {
  // With 4096-byte pages, writing 5000 bytes sends one full buffer to the file and keeps 904 bytes
  // until flush. Close writes "tail" as well.
  if (duz::impl::Filebuf_base::page_size() != 4096) VELDRA_SKIP_BY_DESIGN("the sizes assume 4096-byte pages");
  const std::string p = path("out");
  const std::string data = pattern(5000);
  duz::ofstream out(p.c_str(), a);
  ASSERT_TRUE(out.is_open());
  out.write(data.data(), 5000);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(sizeOf(p), 4096);
  out.flush();
  EXPECT_EQ(sizeOf(p), 5000);
  out << "tail";
  out.close();
  EXPECT_TRUE(out.good());
  EXPECT_TRUE(readFile(p) == data + "tail");
}

TEST_F(FileStreams, OpenModesAndFailures) {
  const std::string p = path("modes");
  writeFile(p, "old content");
  {
    // The plain constructor truncates and ios_base::app appends. A path under a missing folder
    // leaves only failbit set, and closing a stream that was never opened sets fail.
    duz::ofstream out(p.c_str(), a);  // empties the file
    out << "new";
  }
  EXPECT_EQ(readFile(p), "new");
  {
    duz::ofstream out(p.c_str(), a, ios_base::app);
    out << "+more";
  }
  EXPECT_EQ(readFile(p), "new+more");

  duz::ifstream missing((path("none") + "/x").c_str(), a);
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.rdstate(), ios_base::failbit);
  duz::ofstream closed(a);
  closed.close();
  EXPECT_TRUE(closed.fail());
  // The failbit argument makes the failing open throw ios_base::failure. It is marked processed
  // before it is rethrown.
  duz::ifstream loud(a, ios_base::failbit);
  EXPECT_THROW(
      {
        try {
          loud.open("/nonexistent/dir/file");
        } catch (const ios_base::failure& e) {
          e.mark_processed();
          throw;
        }
      },
      ios_base::failure);
}

TEST_F(FileStreams, OutputErrorHoldsUntilRepositioned) {
  // /dev/full rejects every write, so sputn stores fewer than 10000 bytes and the buffer stays in
  // an error mode where sputc gives -1. Only the seek back to 0 leaves that mode.
  int fd = open("/dev/full", O_WRONLY);
  VELDRA_REQUIRE(fd >= 0, "/dev/full");
  {
    duz::filebuf fb(a);
    ASSERT_NE(fb.open(fd, ios_base::out), nullptr);
    std::string data(10000, 'x');
    EXPECT_LT(fb.sputn(data.data(), 10000), 10000);
    EXPECT_EQ(fb.sputc('y'), -1);  // error mode
    EXPECT_EQ(duz::streamoff(fb.pubseekoff(0, ios_base::beg, ios_base::out)), 0);
    EXPECT_EQ(fb.sputc('y'), 'y');  // writing again (into the buffer)
  }
  close(fd);
}

TEST_F(FileStreams, PositionsDuringReading) {
  const std::string p = path("pos");
  const std::string data = pattern(10000);
  writeFile(p, data);
  duz::ifstream in(p.c_str(), a);
  char buf[10];
  // Reading 10 bytes maps just one window. Seeking from the end gives 10000 - 2 = 9998, the get
  // moves to 9999, and -5 from there lands at 9994.
  in.read(buf, 10);
  EXPECT_EQ(duz::streamoff(in.tellg()), 10);
  EXPECT_EQ(in.rdbuf()->windows_read(), 1u);
  in.seekg(7000);
  EXPECT_EQ(in.get(), (unsigned char)data[7000]);
  EXPECT_EQ(duz::streamoff(in.tellg()), 7001);
  in.seekg(-2, ios_base::end);
  EXPECT_EQ(in.get(), (unsigned char)data[9998]);
  in.seekg(-5, ios_base::cur);
  EXPECT_EQ(duz::streamoff(in.tellg()), 9994);
}

TEST_F(FileStreams, EightPutBacksIntoAWindow) {
  const std::string p = path("pback");
  writeFile(p, "abcdefghijklmnop");
  duz::filebuf fb(a);
  ASSERT_NE(fb.open(p.c_str(), ios_base::in), nullptr);
  // After ten bytes the next one is 'k'. Eight put-backs fit and the ninth fails, and the digits
  // come back in reverse order before "kl".
  for (int i = 0; i < 10; ++i) fb.sbumpc();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fb.sputbackc(char('0' + i)), '0' + i) << i;
  EXPECT_EQ(fb.sputbackc('9'), -1);
  std::string back;
  for (int i = 0; i < 10; ++i) back += char(fb.sbumpc());
  EXPECT_EQ(back, "76543210kl");
  EXPECT_EQ(std::string(1, char(fb.sgetc())), "m");
  // The window itself stays untouched.
  fb.sungetc();
  EXPECT_EQ(fb.sbumpc(), 'l');
}

// The reader keeps the window it has and sees the end where the file now
// ends; it is never killed by a SIGBUS.
TEST_F(FileStreams, TruncationWhileReadingEndsTheInput) {
  const std::string p = path("shrinks");
  writeFile(p, pattern(3 * 1048576));
  duz::ifstream in(p.c_str(), a);
  // The first get maps the first window. After the file shrinks to 1000 bytes, the reader still
  // delivers that whole window: one byte plus the reads add up to exactly 1048576 bytes, and then
  // it sees the end.
  ASSERT_TRUE(in.get() != -1);
  ASSERT_EQ(truncate(p.c_str(), 1000), 0);
  duz::string line(a);
  size_t total = 1;
  char buf[65536];
  while (in.read(buf, sizeof(buf)), in.gcount() > 0) {
    total += size_t(in.gcount());
    if (!in) break;
  }
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(total, size_t(1048576));  // the first window, then the end
}

// Offsets beyond 4 GiB on both builds (a sparse file).
TEST_F(FileStreams, OffsetsBeyondFourGibibytes) {
  const std::string p = path("sparse");
  const long long far = 5LL * 1024 * 1024 * 1024;
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // pwrite at 5 GiB makes a sparse file of far + 3 bytes. The test is skipped if the file system
  // refuses it.
  if (pwrite(fd, "xyz", 3, off_t(far)) != 3) {
    close(fd);
    VELDRA_SKIP_BY_DESIGN("the file system of the temporary folder takes no file of 5 GiB");
  }
  close(fd);
  duz::ifstream in(p.c_str(), a);
  in.seekg(duz::streamoff(far));
  char got[4] = {};
  in.read(got, 3);
  EXPECT_STREQ(got, "xyz");
  EXPECT_EQ(duz::streamoff(in.tellg()), far + 3);
  // In in|out mode the 'Q' overwrites a byte at far + 1 without truncating, so the size stays far
  // + 3.
  duz::ofstream out(p.c_str(), a, ios_base::in | ios_base::out);
  out.seekp(duz::streamoff(far + 1));
  out << 'Q';
  out.close();
  EXPECT_EQ(sizeOf(p), far + 3);
  fd = open(p.c_str(), O_RDONLY);
  char c = 0;
  EXPECT_EQ(pread(fd, &c, 1, off_t(far + 1)), 1);
  close(fd);
  EXPECT_EQ(c, 'Q');
}

TEST_F(FileStreams, LinesAgreeWithLibstdcxx) {
  const std::string p = path("ini");
  // The text holds an empty line, a line ending in CRLF whose '\r' both readers keep, and a last
  // line without a newline. Eight rounds go past the end so that both readers fail together and
  // agree on eof.
  writeFile(p, "[ODBC Data Sources]\nveldra=driver\n\n[veldra]\r\nServer = db:30015\nlast");
  duz::ifstream ours(p.c_str(), a);
  std::ifstream theirs(p);
  duz::string line(a);
  std::string want;
  for (int i = 0; i < 8; ++i) {
    bool ok1 = bool(duz::getline(ours, line, '\n'));
    bool ok2 = bool(std::getline(theirs, want));
    ASSERT_EQ(ok1, ok2) << i;
    if (ok1) {
      EXPECT_EQ(std::string(line.data(), line.size()), want);
    }
    EXPECT_EQ(ours.eof(), theirs.eof());
  }
}

TEST_F(FileStreams, PipesAreReadThroughTheBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "one\ntwo\n", 8), 8);
  close(fds[1]);
  {
    // A pipe cannot be mapped, so windows_read stays 0 and lines come through the buffer. get
    // gives -1 because the write end is already closed.
    duz::ifstream in(fds[0], a);
    duz::string line(a);
    duz::getline(in, line, '\n');
    EXPECT_STREQ(line.c_str(), "one");
    duz::getline(in, line, '\n');
    EXPECT_STREQ(line.c_str(), "two");
    EXPECT_EQ(in.rdbuf()->windows_read(), 0u);
    EXPECT_EQ(in.get(), -1);
  }
  close(fds[0]);
}

}  // namespace
