// The Burrows-Wheeler transform of 500 kB blocks: random bytes, and
// English-like text (words drawn with Zipf weights from a small vocabulary,
// with punctuation and line breaks), which sorts deeper than random data.
#include "duz/base/impl/zip/bwt_prob.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Block size in bytes; it is both the length of the source buffer and the per-iteration byte count
// reported as throughput.
constexpr size_t kBlock = 500 * 1000;

std::string makeText() {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
      "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
      "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we", "can",
      "her", "has", "there", "been", "if", "more", "when", "will", "would", "who", "so",
      "no", "client", "server", "database", "connection", "trace", "record", "table",
      "value", "string", "buffer", "allocator", "process", "file", "system", "version",
      "length", "error", "message", "return", "before", "after", "between", "through"};
  const size_t nw = sizeof words / sizeof words[0];
  std::vector<double> weights;
  // Zipf weights: the word at index i gets weight 1/(i+1), so "the" (weight 1) is drawn twice as
  // often as "of" (1/2) and ten times as often as the tenth word (1/10).
  for (size_t i = 0; i < nw; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  // A fixed seed makes the generated text identical on every run, so results of BwtText stay
  // comparable between runs.
  std::mt19937 rng(5);
  std::string t;
  size_t in_sentence = 0;
  while (t.size() < kBlock) {
    std::string w = words[pick(rng)];
    // Capitalizes the first word of each sentence by shifting its first letter from 'a'..'z' to
    // 'A'..'Z'; this relies on every vocabulary word starting with a lowercase letter.
    if (in_sentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    t += w;
    ++in_sentence;
    // A sentence ends only after at least seven words, then with chance 1/8 after each further
    // word; one in five sentence ends uses a line break instead of a space.
    if (in_sentence > 6 && rng() % 8 == 0) {
      t += rng() % 5 == 0 ? ".\n" : ". ";
      in_sentence = 0;
    } else {
      // Inside a sentence, a comma follows a word with chance 1/12, otherwise a single space.
      t += rng() % 12 == 0 ? ", " : " ";
    }
  }
  // The loop can overshoot by one word plus separator, so the text is cut back to exactly kBlock
  // bytes.
  t.resize(kBlock);
  return t;
}

void Transform(benchmark::State& state, bool text) {
  duz::allocator& a = duz::allocator::global_allocator();
  duz::vector<unsigned char> src(a), tgt(a);
  src.raw_resize(kBlock);
  if (text) {
    std::string t = makeText();
    for (size_t i = 0; i < kBlock; ++i) src[i] = static_cast<unsigned char>(t[i]);
  } else {
    std::mt19937 rng(1);
    for (size_t i = 0; i < kBlock; ++i) src[i] = static_cast<unsigned char>(rng());
  }
  // Each iteration transforms the whole block from src into tgt; tgt is reused across iterations.
  for (auto _ : state) benchmark::DoNotOptimize(duz::impl::BWDirect(a, tgt, src));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BwtRandom(benchmark::State& state) { Transform(state, false); }
void BwtText(benchmark::State& state) { Transform(state, true); }

BENCHMARK(BwtRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BwtText)->Unit(benchmark::kMillisecond);

}  // namespace
