#include "duz/sstream"

#include <gtest/gtest.h>

#include <string>

#include "duz/ext/buffer_stream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::ios_base;

class StringStream : public ::testing::Test {
 protected:
  test::TestAllocator a;
};

TEST_F(StringStream, FormatsIntoItsAllocator) {
  {
    duz::ostringstream os(a);
    os << "n=" << 42 << duz::setw(5) << "ab" << duz::left << duz::setw(4) << "cd" << '|';
    EXPECT_STREQ(os.c_str(), "n=42   abcd  |");
    duz::stringstream ss(duz::string("in put", a), a);
    char w[3] = {};
    ss.read(w, 2);
    EXPECT_STREQ(w, "in");
    std::string long_text(600, 'l');
    os << long_text.c_str();
    EXPECT_EQ(os.rdbuf()->size(), 614u);
    EXPECT_GT(a.outstanding(), 0u);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST_F(StringStream, PrintWritesTheTextToAnotherStreamOrToItself) {
  duz::ostringstream src(a);
  duz::ostringstream dst(a);
  src << "abc" << 12;
  dst << '[';
  src.print(dst);
  dst << ']';
  EXPECT_STREQ(dst.c_str(), "[abc12]");
  EXPECT_STREQ(src.c_str(), "abc12");  // the source keeps its text
  // Width and fill do not apply: the text goes out unformatted.
  dst.width(20);
  src.rdbuf()->print(dst);
  EXPECT_STREQ(dst.c_str(), "[abc12]abc12");

  // Printed into itself the text doubles; long enough that the writes move
  // the storage while the text is being copied.
  std::string long_text(700, 'x');
  duz::stringstream self(a);
  self << long_text.c_str() << "end";
  self.print(self);
  EXPECT_EQ(std::string(self.c_str()), long_text + "end" + long_text + "end");

  // A stream opened for input only has written nothing of its own yet: its
  // initial text is what it prints.
  duz::stringstream in(duz::string("given", a), ios_base::in, a);
  in.print(dst);
  EXPECT_STREQ(dst.c_str(), "[abc12]abc12given");
}

// ---- fixed buffers ----------------------------------------------------------------

TEST(BufferStream, KeepsTheFirst2047AndTurnsBad) {
  duz::buffer_stream<2048> b;
  std::string big(3000, 'q');
  b << big.c_str();
  EXPECT_EQ(std::strlen(b.c_str()), 2047u);
  EXPECT_TRUE(b.getStream().bad());
  b << "more";
  EXPECT_TRUE(b.getStream().fail());
  EXPECT_EQ(std::strlen(b.c_str()), 2047u);
}

TEST(BufferStream, BadbitInTheMaskRaisesAtThe2048thCharacter) {
  duz::buffer_stream<2048> b(ios_base::badbit);
  std::string fits(2047, 'q');
  b << fits.c_str();
  EXPECT_TRUE(b.getStream().good());
  try {
    b << 'x';
    FAIL() << "no failure raised";
  } catch (const ios_base::failure& e) {
    e.mark_processed();
    EXPECT_STREQ(e.what(), "buffer_stream::overflow");
    EXPECT_EQ(e.line(), 142);
  }
}

TEST(BufferStream, CallersArrayAndReset) {
  char area[8];
  duz::buffer_stream<1> b(area, sizeof(area));
  b << "abc" << 12;
  EXPECT_STREQ(b.c_str(), "abc12");
  EXPECT_EQ(b.size(), 5u);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_STREQ(area, "");
  b << "0123456789";
  EXPECT_STREQ(b.c_str(), "0123456");
  EXPECT_EQ(b.c_str(), area);
}

}  // namespace
