// The template library's file streams in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a read and a write, each cancelled at
// every cancellation point it reaches.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "duz/fstream"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/run_program.h"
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

// Text of size bytes.
std::string text(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 23);
  return s;
}

// A window of the read and a rest.
const std::string& readContent() {
  static const std::string s = text(1048576 + 17);
  return s;
}

// A few of the write's buffers and a rest.
const std::string& writeContent() {
  static const std::string s = text(3 * 4096 + 17);
  return s;
}

const veldra_test::CancelPathRow s_read{{
    "DuzFileStreamRead",
    [] {
      std::ofstream(files().path(), std::ios::binary | std::ios::trunc) << readContent();
      files().read.clear();
    },
    [] {
      duz::ifstream in(files().path().c_str(), files().allocator);
      std::string got(readContent().size(), '\0');
      in.read(&got[0], duz::streamsize(got.size()));
      files().read = got;
    },
    [] { EXPECT_TRUE(files().read == readContent()) << "the read gave " << files().read.size() << " bytes"; },
}};

const veldra_test::CancelPathRow s_write{{
    "DuzFileStreamWrite",
    [] { std::remove(files().path().c_str()); },
    [] {
      const std::string& data = writeContent();
      duz::ofstream out(files().path().c_str(), files().allocator);
      out.write(data.data(), duz::streamsize(data.size()));
    },
    [] { EXPECT_TRUE(veldra_test::readFile(files().path()) == writeContent()); },
}};

}  // namespace
}  // namespace fstream_cancel_rows
