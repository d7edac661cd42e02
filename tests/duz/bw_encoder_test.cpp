// The block encoder (transform, distance coder, range coder) and the
// frequency-table generator.
#include "duz/base/impl/zip/bw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "duz/sstream"
#include "support/environment.h"
#include "test_allocator.h"
#include "support/skip.h"

namespace {

using test::TestAllocator;
typedef duz::vector<unsigned char> Bytes;

void fillBlock(Bytes& b, const std::vector<unsigned char>& v) {
  // Sizes the block to v, then copies byte by byte.
  b.raw_resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) b[i] = v[i];
}

std::vector<unsigned char> textBytes(size_t n, unsigned seed) {
  // The seven short words are picked by rng() % 7, giving repetitive text; resize cuts the last
  // word so the size is exactly n.
  static const char* words[] = {"trace ", "file ", "the ", "of ", "client ", "\n", "level "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return std::vector<unsigned char>(s.begin(), s.end());
}

// What the encoder should hand the range coder: the primary index (least
// significant byte first), then the distance codes of the transform.
std::vector<unsigned char> expectedStream(duz::allocator& a, const Bytes& block) {
  Bytes bw(a);
  // BWDirect fills bw with the transform and returns its primary index.
  ptrdiff_t primary = duz::impl::BWDirect(a, bw, block);
  uint32_t p = static_cast<uint32_t>(primary);
  std::vector<unsigned char> out = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p >> 16),
                                    static_cast<unsigned char>(p >> 24)};
  duz::DistanceEnCoder<Bytes> dc(bw);
  // The whole distance coding of one test block must fit this 1 MiB window, since encode is
  // expected to finish in one call.
  std::vector<unsigned char> buf(1 << 20);
  dc.set_output(buf.data(), buf.data() + buf.size());
  EXPECT_TRUE(dc.encode());
  // next_out_ minus first_out_ is the number of bytes the distance coder wrote.
  out.insert(out.end(), buf.begin(), buf.begin() + (dc.next_out_ - dc.first_out_));
  return out;
}

template <class Encoder>
std::vector<unsigned char> encodeBlock(Encoder& enc, const Bytes& block, size_t window) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> buf(window);
  enc.init(block, nullptr);
  enc.resetOutput(buf.data(), window);
  bool done;
  do {
    done = enc.encode();
    size_t n = window;
    if (done) {
      // For example, window 512 and total 1300: two full windows give 1024, and the final call
      // adds 276.
      n = static_cast<size_t>(enc.getTotalOut() - out.size());
    } else {
      EXPECT_TRUE(enc.noAvailOut());
    }
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    enc.resetOutput(buf.data(), window);
  } while (!done);
  EXPECT_EQ(enc.getTotalOut(), out.size());
  return out;
}

template <bool Order1>
void checkRoundTrip() {
  TestAllocator a;
  std::vector<std::vector<unsigned char> > blocks = {
      {}, {'x'}, textBytes(20000, 1), std::vector<unsigned char>(3000, 'a'), textBytes(5000, 2)};
  std::mt19937 rng(5);
  std::vector<unsigned char> random(9000);
  for (auto& b : random) b = static_cast<unsigned char>(rng());
  blocks.push_back(random);
  {
    // Identical settings: one encoder is drained through 512-byte windows, the other through 1
    // MiB, and their outputs must match byte for byte.
    duz::BWEncoder<Bytes, Order1> small(a, 257, 16, 20);
    duz::BWEncoder<Bytes, Order1> large(a, 257, 16, 20);
    // The decoder's order argument and sizes match the encoders', so decoding must give back
    // exactly the index bytes and distance codes that expectedStream builds.
    duz::RangeDeCoder dec(a, Order1 ? 1 : 0, 257, 16, 20);
    for (size_t i = 0; i < blocks.size(); ++i) {
      Bytes block(a);
      fillBlock(block, blocks[i]);
      std::vector<unsigned char> z = encodeBlock(small, block, 512);
      EXPECT_EQ(encodeBlock(large, block, 1 << 20), z) << i;
      Bytes got(a);
      ASSERT_TRUE(dec.decode(z.data(), z.size(), got)) << i;
      EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()), expectedStream(a, block)) << i;
    }
    // The same model updates whatever the window size.
    for (unsigned ctx = 0; ctx < (Order1 ? 257u : 1u); ++ctx)
      for (unsigned s = 0; s < 257; ++s)
        ASSERT_EQ(small.symFreqs(ctx)[s], large.symFreqs(ctx)[s]) << ctx << " " << s;
  }
  // Encoders and decoder have left scope, so every block they took must be back.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(BWEncoder, ZeroOrderCodesIndexAndDistanceCodes) { checkRoundTrip<false>(); }
TEST(BWEncoder, FirstOrderCodesIndexAndDistanceCodes) { checkRoundTrip<true>(); }

TEST(BWEncoder, EmptyBlockCodesTheIndexMinusOne) {
  TestAllocator a;
  duz::BWEncoder<Bytes, false> enc(a);
  Bytes empty(a);
  std::vector<unsigned char> z = encodeBlock(enc, empty, 64);
  duz::RangeDeCoder dec(a, 0, 257, 16, 400);
  Bytes got(a);
  ASSERT_TRUE(dec.decode(z.data(), z.size(), got));
  // The index -1 is written as four 0xFF bytes, and no distance codes follow.
  EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()),
            (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- normalisation -------------------------------------------------------------------

struct NormCase {
  std::vector<uint32_t> row;
  // When false, the last value is followed by ", " so the next row continues the list.
  bool is_last;
  std::vector<uint32_t> expect;  // empty: the row fails
  const char* text;
};

TEST(BWFrequencies, RowsNormaliseTo65536) {
  NormCase cases[] = {
      {{1, 1, 2}, true, {16384, 16384, 32768}, "16384, 16384, 32768"},
      {{1, 1, 2}, false, {16384, 16384, 32768}, "16384, 16384, 32768, "},
      {{7}, true, {65536}, "65536"},
      {{1, 2}, true, {21845, 43691}, "21845, 43691"},  // remainders carried to the last
      {{3, 0, 0}, true, {65536, 0, 0}, ""},            // nothing left for the last entry
      {{0, 0}, true, {}, ""},
      {{65536, 1}, true, {}, ""},
      {{5, 3}, true, {40960, 24576}, "40960, 24576"},
  };
  for (const NormCase& c : cases) {
    TestAllocator a;
    duz::ostringstream err(a), out(a);
    duz::vector<uint32_t> norm(a);
    uint32_t pos = 0;
    uint32_t r = duz::impl::normalizeFrequencies(err, norm, out, pos, c.row.data(),
                                                 static_cast<uint32_t>(c.row.size()), c.is_last);
    std::string e = err.c_str(), o = out.c_str();
    // An empty expectation or a last value of 0 marks a failing row: the return is 0xFFFFFFFF and
    // err holds one of the two underflow messages. A row that fails only at its last entry must
    // report the second one.
    if (c.expect.empty() || c.expect.back() == 0) {
      EXPECT_EQ(r, 0xFFFFFFFFu);
      std::string msg = e;
      EXPECT_TRUE(msg == "tBWEnCoder: underflow, line: 41" || msg == "tBWEnCoder: underflow, line: 56")
          << msg;
      if (!c.expect.empty()) {
        EXPECT_EQ(msg, "tBWEnCoder: underflow, line: 56");
      }
      continue;
    }
    // On success the function returns the number of values written.
    EXPECT_EQ(r, c.row.size());
    EXPECT_EQ(std::vector<uint32_t>(norm.begin(), norm.end()), c.expect);
    EXPECT_EQ(o, c.text);
    EXPECT_EQ(e, "");
  }
}

TEST(BWFrequencies, LinesBreakAfterEvery40thValueAcrossRows) {
  TestAllocator a;
  duz::ostringstream err(a), out(a);
  duz::vector<uint32_t> norm(a);
  // 65536 / 30 is 2184.53, so carried fractions make the first two values 2184 and 2185.
  std::vector<uint32_t> row(30, 1);
  uint32_t pos = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(duz::impl::normalizeFrequencies(err, norm, out, pos, row.data(), 30, i == 2), 30u);
  std::string text = out.c_str();
  // 90 values: breaks after the 40th and the 80th, none at the end.
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // The last line holds the final 10 values with 9 commas, because the last value has no trailing
  // comma.
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 40);
  EXPECT_EQ(std::count(lines[2].begin(), lines[2].end(), ','), 9);
  EXPECT_EQ(lines[0].substr(0, 12), " 2184,  2185");
  EXPECT_NE(text.back(), ' ');
}

// ---- the generator -------------------------------------------------------------------------

class Generator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void writeFile(const std::string& name, const std::vector<unsigned char>& data) {
    std::ofstream f(dir_.file(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  std::string readFile(const std::string& name) {
    std::ifstream f(dir_.file(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool run(const std::string& in, const std::string& out, bool progress) {
    duz::ostringstream err(a_), prog(a_);
    // A null progress pointer asks for no progress text.
    bool ok = duz::bwtCreateFrequenciesFromFile(a_, err, progress ? &prog : nullptr,
                                                in.c_str(), out.c_str());
    err_ = err.c_str();
    progress_ = prog.c_str();
    return ok;
  }
  // The values of one table and its line lengths, checked for layout.
  static std::vector<uint32_t> tableValues(const std::string& header, const std::string& ns,
                                           size_t count) {
    size_t b = header.find("namespace " + ns + " {");
    EXPECT_NE(b, std::string::npos);
    b = header.find("BW_RC_ABC_PROBS[]= {\n", b);
    size_t e = header.find(" }; }\n\n", b);
    // 21 is the length of "BW_RC_ABC_PROBS[]= {\n", so body starts at the first value.
    std::string body = header.substr(b + 21, e - b - 21);
    std::vector<uint32_t> values;
    std::stringstream ss(body);
    size_t line_no = 0;
    for (std::string line; std::getline(ss, line); ++line_no) {
      size_t n = 0;
      std::stringstream ls(line);
      for (std::string v; std::getline(ls, v, ',');) {
        if (v.empty() || v == " ") continue;
        // A blank after the comma, then the value right-aligned in 5.
        bool shaped = (v.size() == 5 || (v.size() == 6 && v[0] == ' ')) &&
                      v.find_first_not_of(' ', v.size() - 5) != std::string::npos &&
                      v.find_first_not_of(" 0123456789") == std::string::npos;
        if (!shaped) ADD_FAILURE() << "[" << v << "]";
        values.push_back(static_cast<uint32_t>(std::stoul(v)));
        ++n;
      }
      // Every full line must hold exactly 40 values; only the last line may hold fewer.
      if ((line_no + 1) * 40 <= count) {
        EXPECT_EQ(n, 40u) << line_no;
      }
    }
    EXPECT_EQ(values.size(), count);
    return values;
  }
  static void checkHeader(const std::string& h) {
    std::string sep = "//" + std::string(120, '=');
    std::string start =
        "/* Generated header file for range coder (incorporated in BW) probability distribution\n\n"
        "#include \"duz/ext/zip/bw/rc_freq_o1.h\"\n*/\n\n#ifndef INC_RC_FREQ_ORD1\n"
        "#define INC_RC_FREQ_ORD1\n\n\n" +
        sep + "\n// Zero order distribution\nnamespace RCDistribOrder0 {\n\n"
              "static const uint32_t BW_RC_ABC_SIZE   = 257;\n"
              "static const uint32_t BW_RC_ABC_PROBS[]= {\n";
    EXPECT_EQ(h.substr(0, start.size()), start);
    std::string mid = " }; }\n\n" + sep +
                      "\n// First order distribution\nnamespace RCDistribOrder1 {\n\n"
                      "static const uint32_t BW_RC_ABC_SIZE   = 257;\n"
                      "static const uint32_t BW_RC_ABC_PROBS[]= {\n";
    EXPECT_NE(h.find(mid), std::string::npos);
    std::string end = " }; }\n\n#endif // INC_RC_FREQ_ORD1\n";
    ASSERT_GE(h.size(), end.size());
    EXPECT_EQ(h.substr(h.size() - end.size()), end);
    std::vector<uint32_t> t0 = tableValues(h, "RCDistribOrder0", 257);
    uint64_t sum = 0;
    for (uint32_t v : t0) sum += v;
    // The order-0 table sums to 65536, and below each of the 257 order-1 rows must too.
    EXPECT_EQ(sum, 65536u);
    std::vector<uint32_t> t1 = tableValues(h, "RCDistribOrder1", 257 * 257);
    for (size_t row = 0; row < 257 && t1.size() == 257 * 257; ++row) {
      uint64_t s = 0;
      for (size_t j = 0; j < 257; ++j) s += t1[row * 257 + j];
      ASSERT_EQ(s, 65536u) << row;
    }
  }

  veldra_test::TempDir dir_{"bwgen"};
  TestAllocator a_;
  std::string err_;
  std::string progress_;
};

TEST_F(Generator, EmptySampleGivesUntrainedTablesWithoutProgress) {
  writeFile("empty", {});
  ASSERT_TRUE(run(dir_.file("empty"), dir_.file("out.h"), true)) << err_;
  EXPECT_EQ(progress_, "");
  EXPECT_EQ(err_, "");
  std::string h = readFile("out.h");
  checkHeader(h);
  // Untrained: every frequency equal, 65536 / 257 with the remainders carried.
  std::vector<uint32_t> t0 = tableValues(h, "RCDistribOrder0", 257);
  // 65536 / 257 is 255 with remainder 1, and the carried fractions never reach a whole unit before
  // the end, so the first 256 entries are 255 and the last takes 256.
  EXPECT_EQ(t0[0], 255u);
  EXPECT_EQ(t0[256], 65536u - 255u * 256u - (65536u % 257u) * 256u / 257u);
}

TEST_F(Generator, TrainedTablesFavourTheSamplesCodes) {
  std::vector<unsigned char> sample = textBytes(60000, 9);
  writeFile("text", sample);
  ASSERT_TRUE(run(dir_.file("text"), dir_.file("out.h"), true)) << err_;
  std::string h = readFile("out.h");
  checkHeader(h);
  // Six passes, one block each.
  std::regex iteration("\n\nIteration: 1\nProcessed 60000 bytes\n"
                       "Zero  order output: ([0-9]+) bytes \\(([0-9]+)\\.([0-9]{2})%\\)\n"
                       "First order output: ([0-9]+) bytes \\(([0-9]+)\\.([0-9]{2})%\\)"
                       "\n\nFinished!!\n\n");
  auto it = std::sregex_iterator(progress_.begin(), progress_.end(), iteration);
  size_t passes = 0;
  for (; it != std::sregex_iterator(); ++it, ++passes) {
    for (int k : {1, 4}) {
      uint64_t count = std::stoull((*it)[k]);
      // Percentages are truncated to hundredths: 15000 bytes of 60000 gives 2500, printed as
      // 25.00.
      uint64_t rate = count * 10000 / 60000;
      EXPECT_EQ(std::stoull((*it)[k + 1]), rate / 100);
      EXPECT_EQ(std::stoull((*it)[k + 2]), rate % 100);
    }
  }
  EXPECT_EQ(passes, 6u) << progress_;
  std::vector<uint32_t> t0 = tableValues(h, "RCDistribOrder0", 257);
  uint32_t top = *std::max_element(t0.begin(), t0.end());
  EXPECT_GT(top, 10000u);  // far from the untrained 255
}

TEST_F(Generator, FullBlockIsOneChunkPerPass) {
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("six passes over 500 000 bytes take minutes under ThreadSanitizer; one thread "
                        "only, so the other builds cover it");
#endif
  std::mt19937 rng(11);
  // Even 500000 random bytes stay one block per pass: each of the six passes reports "Iteration:
  // 1" and never "Iteration: 2".
  std::vector<unsigned char> sample(500000);
  for (auto& b : sample) b = static_cast<unsigned char>(rng());
  writeFile("full", sample);
  ASSERT_TRUE(run(dir_.file("full"), dir_.file("out.h"), true)) << err_;
  size_t ones = 0, twos = 0, finished = 0;
  for (size_t p = 0; (p = progress_.find("Iteration: 1\n", p)) != std::string::npos; ++p) ++ones;
  for (size_t p = 0; (p = progress_.find("Iteration: 2", p)) != std::string::npos; ++p) ++twos;
  for (size_t p = 0; (p = progress_.find("Finished!!", p)) != std::string::npos; ++p) ++finished;
  EXPECT_EQ(ones, 6u);
  EXPECT_EQ(twos, 0u);
  EXPECT_EQ(finished, 6u);
  checkHeader(readFile("out.h"));
}

TEST_F(Generator, FilesThatCannotBeOpenedAreReported) {
  EXPECT_FALSE(run(dir_.file("missing"), dir_.file("out.h"), false));
  EXPECT_EQ(err_, "BWT Coder: cannot open input file to calculate frequencies, line: 242");
  writeFile("in", {1, 2, 3});
  // The input opens, but the directory path cannot be opened as the output file, which gives the
  // second message.
  EXPECT_FALSE(run(dir_.file("in"), dir_.path(), false));  // a directory
  EXPECT_EQ(err_, "BWT Coder: cannot open output file for frequencies, line: 101");
}

TEST(BWReadFromBinFile, ShortReadSetsEndAndFail) {
  veldra_test::TempDir dir("bwread");
  { std::ofstream(dir.file("f")) << "abcde"; }
  TestAllocator a;
  duz::ifstream in(a);
  in.open(dir.file("f").c_str(), duz::ios_base::in | duz::ios_base::binary);
  uint8_t buf[8];
  EXPECT_EQ(duz::readFromBinFile(in, buf, 3), 3u);
  EXPECT_TRUE(in.good());
  // Only 2 bytes remain, so the call returns 2 and sets both eof and fail; once the stream is not
  // good, the next call returns 0.
  EXPECT_EQ(duz::readFromBinFile(in, buf, 8), 2u);
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(duz::readFromBinFile(in, buf, 8), 0u);  // not good any more
}

}  // namespace
