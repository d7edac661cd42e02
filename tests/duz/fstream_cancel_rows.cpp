// The template library's file streams in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a read and a write, each cancelled at
// every cancellation point it reaches.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "duz/fstream"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "test_allocator.h"

namespace fstream_cancel_rows {
namespace {

struct Files {
  veldra_test::TempDir dir{"duz-fstream-cancel"};
  test::TestAllocator allocator;
  std::string path() const { return dir.path() + "/data"; }
  std::string read;
};

Files& files() {
  static Files f;
  return f;
}

// A window of the read and a rest; a few of the write's buffers.
std::string content() {
  std::string s(1048576 + 17, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 23);
  return s;
}

std::string fileText(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const veldra_test::CancelPathRow s_read{{
    "DuzFileStreamRead",
    [] {
      std::ofstream(files().path(), std::ios::binary | std::ios::trunc) << content();
      files().read.clear();
    },
    [] {
      duz::ifstream in(files().path().c_str(), files().allocator);
      std::string got(content().size(), '\0');
      in.read(&got[0], duz::streamsize(got.size()));
      files().read = got;
    },
    [] { EXPECT_TRUE(files().read == content()) << "the read gave " << files().read.size() << " bytes"; },
}};

const veldra_test::CancelPathRow s_write{{
    "DuzFileStreamWrite",
    [] { std::remove(files().path().c_str()); },
    [] {
      const std::string data = content();
      duz::ofstream out(files().path().c_str(), files().allocator);
      out.write(data.data(), duz::streamsize(data.size()));
    },
    [] { EXPECT_TRUE(fileText(files().path()) == content()); },
}};

}  // namespace
}  // namespace fstream_cancel_rows
