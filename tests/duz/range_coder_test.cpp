// The range coder under the block encoder: whatever it codes decodes back,
// in any output window size, over several streams.
#include "duz/impl/RangeCoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using test::TestAllocator;

// The seed makes each sample repeatable, and alphabet limits the byte values: with 2, every byte
// is 0 or 1.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng() % alphabet);
  return v;
}

std::vector<unsigned char> textBytes(size_t n, unsigned seed) {
  static const char* words[] = {"the ",   "client ", "library ", "trace ",  "of ",    "and ",
                                "a ",     "file ",   "is ",      "to ",     "range ", "coder ",
                                "block ", "sorting ", "\n",      "settings. "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    unsigned r = rng() % 1000;
    // For example, r = 300 gives 90000 / 1000 = 90, and 90 % 16 = 10, which picks "range ".
    s += words[(r * r / 1000) % 16];  // skewed towards the first words
  }
  // This cuts the last word, so the text is exactly n bytes long.
  s.resize(n);
  return std::vector<unsigned char>(s.begin(), s.end());
}

// Codes one stream of data with window-sized output windows.
template <class Coder>
std::vector<unsigned char> encodeStream(Coder& c, const std::vector<unsigned char>& data,
                                        size_t window) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> buf(window);
  c.init(1, nullptr);
  c.resetOutput(buf.data(), window);
  c.set_input(data.data(), data.data() + data.size());
  // Copies the bytes the coder wrote into this window, measured from first_out_ to next_out_, then
  // gives it the whole window again.
  auto take = [&]() {
    out.insert(out.end(), buf.begin(), buf.begin() + (c.coder_.next_out_ - c.coder_.first_out_));
    c.resetOutput(buf.data(), window);
  };
  // Each compress call may fill the window, so the window is emptied before the loop goes on. With
  // a window of 1, every byte passes through take.
  while (c.next_in_ != c.last_in_) {
    c.compress();
    if (c.noAvailOut()) take();
  }
  while (!c.flush()) take();
  take();
  // getTotalOut counts across all windows, so it must equal the bytes gathered from them.
  EXPECT_EQ(c.getTotalOut(), out.size());
  return out;
}

std::vector<unsigned char> decodeStream(duz::RangeDeCoder& d, const std::vector<unsigned char>& z,
                                        bool* ok = nullptr) {
  // The decoder writes into a duz::vector on the global allocator. The result is then copied into
  // a std::vector so it compares with the input.
  duz::vector<unsigned char> out(duz::allocator::global_allocator());
  bool good = d.decode(z.data(), z.size(), out);
  if (ok) *ok = good;
  return std::vector<unsigned char>(out.begin(), out.end());
}

struct Sample {
  const char* name;
  std::vector<unsigned char> data;
};

std::vector<Sample> samples() {
  return {{"empty", {}},
          {"one byte", {0x41}},
          {"all 0xFF", std::vector<unsigned char>(5000, 0xFF)},
          {"all zero", std::vector<unsigned char>(5000, 0)},
          {"random", randomBytes(20000, 1)},
          {"two letters", randomBytes(20000, 2, 2)},
          {"text", textBytes(30000, 3)}};
}

TEST(RangeCoder, ZeroOrderRoundTripInEveryWindowSize) {
  TestAllocator a;
  for (const Sample& s : samples()) {
    std::vector<unsigned char> reference;
    // The first window's output is kept as the reference; each other window size must give the
    // same bytes.
    for (size_t window : {size_t(1), size_t(7), size_t(512), size_t(1) << 20}) {
      duz::RangeEnCoder enc(a, 257, 16, 20);
      std::vector<unsigned char> z = encodeStream(enc, s.data, window);
      if (reference.empty()) reference = z;
      EXPECT_EQ(z, reference) << s.name << " window " << window;
      // The second argument matches the encoder: 0 here with RangeEnCoder, 1 below with
      // RangeEnCoder1.
      duz::RangeDeCoder dec(a, 0, 257, 16, 20);
      bool ok = false;
      EXPECT_EQ(decodeStream(dec, z, &ok), s.data) << s.name << " window " << window;
      EXPECT_TRUE(ok);
    }
  }
  // Each coder is destroyed at the end of its loop pass, so by now every block taken from the test
  // allocator must be back.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(RangeCoder, FirstOrderRoundTripInEveryWindowSize) {
  TestAllocator a;
  for (const Sample& s : samples()) {
    std::vector<unsigned char> reference;
    for (size_t window : {size_t(1), size_t(512), size_t(1) << 20}) {
      duz::RangeEnCoder1 enc(a, 257, 16, 20);
      std::vector<unsigned char> z = encodeStream(enc, s.data, window);
      if (reference.empty()) reference = z;
      EXPECT_EQ(z, reference) << s.name << " window " << window;
      duz::RangeDeCoder dec(a, 1, 257, 16, 20);
      EXPECT_EQ(decodeStream(dec, z), s.data) << s.name;
    }
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

// The same four coders handle all four blocks, so each decoder has to follow its encoder's state
// from one stream to the next.
TEST(RangeCoder, ModelsKeepLearningAcrossStreams) {
  TestAllocator a;
  duz::RangeEnCoder enc(a);
  duz::RangeEnCoder1 enc1(a);
  duz::RangeDeCoder dec(a, 0);
  duz::RangeDeCoder dec1(a, 1);
  std::vector<unsigned char> first_size;
  for (unsigned block = 0; block < 4; ++block) {
    std::vector<unsigned char> data = textBytes(8000, 10 + block);
    std::vector<unsigned char> z = encodeStream(enc, data, 300);
    std::vector<unsigned char> z1 = encodeStream(enc1, data, 300);
    EXPECT_EQ(decodeStream(dec, z), data) << block;
    EXPECT_EQ(decodeStream(dec1, z1), data) << block;
    // Text compresses; the first order better than the zero order.
    EXPECT_LT(z.size(), data.size() * 7 / 10) << block;
    EXPECT_LT(z1.size(), z.size()) << block;
  }
}

// 200000 copies of 'x' push that one count up again and again. Every symbol must still keep a
// count of at least 1, and the counts together may not pass 65536.
TEST(RangeCoder, FrequenciesStayWithinTheTotal) {
  TestAllocator a;
  duz::RangeEnCoder enc(a, 257, 16, 400);
  std::vector<unsigned char> data(200000, 'x');
  encodeStream(enc, data, 4096);
  uint64_t sum = 0;
  for (unsigned i = 0; i < enc.abcSize(); ++i) {
    EXPECT_GE(enc.symFreqs()[i], 1u);
    sum += enc.symFreqs()[i];
  }
  EXPECT_LE(sum, 65536u);
  EXPECT_GT(enc.symFreqs()['x'], 30000u);  // over half the total after any halving
}

// Half of a coded stream must make decode return false instead of running on.
TEST(RangeCoder, TruncatedStreamIsReportedNotDecodedOnForever) {
  TestAllocator a;
  std::vector<unsigned char> data = randomBytes(3000, 7);
  duz::RangeEnCoder enc(a);
  std::vector<unsigned char> z = encodeStream(enc, data, 1000);
  z.resize(z.size() / 2);
  duz::RangeDeCoder dec(a, 0);
  bool ok = true;
  decodeStream(dec, z, &ok);
  EXPECT_FALSE(ok);
}

TEST(RangeCoder, TableReplacesTheModel) {
  TestAllocator a;
  std::vector<uint32_t> table(257, 0);
  table['a'] = 60000;
  table['b'] = 5281;  // with 255 entries raised to 1: 65536 in all
  duz::RangeEnCoder enc(a);
  enc.init(1, table.data());
  EXPECT_EQ(enc.symFreqs()['a'], 60000u);
  EXPECT_EQ(enc.symFreqs()['b'], 5281u);
  table['b'] = 5282;  // one above the total: everything halved
  // Halving gives 60000 / 2 = 30000 and 5282 / 2 = 2641.
  enc.init(1, table.data());
  EXPECT_EQ(enc.symFreqs()['a'], 30000u);
  EXPECT_EQ(enc.symFreqs()['b'], 2641u);
  EXPECT_EQ(enc.symFreqs()['c'], 1u);  // a zero entry stays codable
}

// With 5 as the first constructor argument, context 4 is the last one accepted, and 5 throws
// duz::out_of_range.
TEST(RangeCoder, FirstOrderContextBeyondTheAlphabetIsOutOfRange) {
  TestAllocator a;
  duz::RangeEnCoder1 enc(a, 5, 16, 20);
  EXPECT_NO_THROW(enc.symFreqs(4));
  EXPECT_THROW(enc.symFreqs(5), duz::out_of_range);
}

}  // namespace
