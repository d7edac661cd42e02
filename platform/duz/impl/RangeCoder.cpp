/*
 * Adaptive frequency models, a range encoder that queues its bytes for the caller's window, a
 * decoder that reads one buffer, and the zero-order and first-order coders built on them. Encoding
 * takes a symbol from the input window, asks the context's model for the cumulative frequency
 * below it, its frequency and the total, narrows the range with encode and then updates the model.
 * Bytes leave the arithmetic as runs in a 16-entry ring and reach the window only through drain.
 * The decoder makes the same model updates in the same order, so both sides' frequencies stay
 * equal symbol by symbol, the end symbol included.
 */
#include "duz/impl/RangeCoder.h"

#include <new>

namespace duz {
namespace impl {

namespace {
// The renormalisation bound: while range_ is below 2^24, one byte of low is shifted out.
const uint32_t kTop = uint32_t(1) << 24;

uint32_t* takeWords(allocator& ma, size_t n) {
  return static_cast<uint32_t*>(ma.allocate(n * sizeof(uint32_t)));
}
}  // namespace

// ---- model ---------------------------------------------------------------------

void RCEncodeModel::create(allocator& ma, uint32_t abc_sz, uint32_t lg_tot_frq, uint32_t rescale) {
  abc_sz_ = abc_sz;
  limit_ = uint32_t(1) << lg_tot_frq;
  inc_ = rescale == 0 ? 1 : rescale;
  sym_frq_ = takeWords(ma, abc_sz);
  // If the second array cannot be had, the first is given back, so a failed create leaves nothing
  // allocated for destroy to free.
  try {
    tree_ = takeWords(ma, abc_sz + 1);
  } catch (...) {
    ma.deallocate(sym_frq_);
    sym_frq_ = nullptr;
    throw;
  }
  // Starting every frequency at 1 gives each symbol a nonzero interval, so any symbol can be coded
  // before it has been seen.
  for (uint32_t i = 0; i < abc_sz; ++i) sym_frq_[i] = 1;
  rebuild_();
}

void RCEncodeModel::destroy(allocator& ma) {
  ma.deallocate(tree_);
  ma.deallocate(sym_frq_);
  tree_ = nullptr;
  sym_frq_ = nullptr;
}

// Fenwick tree, 1-based: tree_[j] holds the sum of the symbols in the index range (j - lowbit(j),
// j], where j & (0u - j) is the lowest set bit of j. Symbol 0 adds to tree_[1], tree_[2],
// tree_[4], tree_[8] and so on up to abc_sz_. total_ is recomputed here as well.
void RCEncodeModel::rebuild_() {
  total_ = 0;
  for (uint32_t i = 0; i <= abc_sz_; ++i) tree_[i] = 0;
  for (uint32_t i = 0; i < abc_sz_; ++i) {
    total_ += sym_frq_[i];
    for (uint32_t j = i + 1; j <= abc_sz_; j += j & (0u - j)) tree_[j] += sym_frq_[i];
  }
}

// The sum is 64 bits wide, so a table whose values add past 2^32 is still halved correctly.
// Halving as (x + 1) / 2 keeps every frequency at least 1: 3 becomes 2 and 1 stays 1.
void RCEncodeModel::load(const uint32_t* table) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < abc_sz_; ++i) {
    sym_frq_[i] = table[i] == 0 ? 1 : table[i];
    sum += sym_frq_[i];
  }
  while (sum > limit_) {
    sum = 0;
    for (uint32_t i = 0; i < abc_sz_; ++i) {
      sym_frq_[i] = (sym_frq_[i] + 1) / 2;
      sum += sym_frq_[i];
    }
  }
  rebuild_();
}

// Prefix sum over the tree. For sym 6 it adds tree_[6] (symbols 4 and 5) and tree_[4] (symbols 0
// to 3), giving the total of symbols 0 to 5.
uint32_t RCEncodeModel::below(uint32_t sym) const {
  uint32_t s = 0;
  for (uint32_t j = sym; j > 0; j -= j & (0u - j)) s += tree_[j];
  return s;
}

// Binary descent from the largest power of two not above abc_sz_. pos grows while the prefix sum
// stays at or below target. With frequencies {1,1,1} and target 1, step 2 is rejected (2 > 1) and
// step 1 is taken, so pos becomes 1 and low becomes 1: symbol 1 owns [1,2).
uint32_t RCEncodeModel::find(uint32_t target, uint32_t& low) const {
  uint32_t pos = 0;
  uint32_t step = 1;
  while (step * 2 <= abc_sz_) step *= 2;
  low = 0;
  for (; step > 0; step /= 2) {
    uint32_t next = pos + step;
    if (next <= abc_sz_ && low + tree_[next] <= target) {
      pos = next;
      low += tree_[next];
    }
  }
  return pos;  // the symbol at index pos (0-based) holds target
}

void RCEncodeModel::update(uint32_t sym) {
  // The rescale comes before the increment, so the total is checked with this symbol's addition
  // included. Encoder and decoder both take this path at the same symbol.
  if (total_ + inc_ > limit_) {
    for (uint32_t i = 0; i < abc_sz_; ++i) sym_frq_[i] = (sym_frq_[i] + 1) / 2;
    rebuild_();
  }
  sym_frq_[sym] += inc_;
  total_ += inc_;
  // Adds inc_ to every tree node whose range covers sym.
  for (uint32_t j = sym + 1; j <= abc_sz_; j += j & (0u - j)) tree_[j] += inc_;
}

// ---- encoder arithmetic ------------------------------------------------------------

void RangeEnCoderImp::start() {
  // cache_size_ 1 with cache_ 0 makes the first byte emitted a placeholder. The decoder's
  // five-byte preload shifts that byte out of its 32-bit code_.
  total_out_ = 0;  // the window stays; only this stream's bytes count
  first_out_ = next_out_;
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  cache_ = 0;
  cache_size_ = 1;
  head_ = 0;
  queued_ = 0;
  flush_steps_ = 0;
  end_coded_ = false;
}

// A count of 0 comes from shiftLow_ when no 0xFF bytes are pending, and adds no entry. A run count
// is 64 bits, so any number of pending 0xFF bytes fits in one slot.
void RangeEnCoderImp::push_(unsigned char byte, uint64_t count) {
  if (count == 0) return;
  uint32_t i = (head_ + queued_) % kQueue;
  run_byte_[i] = byte;
  run_count_[i] = count;
  ++queued_;
}

// Emits the byte held back in cache_ (plus the carry) and the 0xFF bytes
// behind it once the top byte of low can no longer change.
void RangeEnCoderImp::shiftLow_() {
  // When the top byte of low is 0xFF and there is no carry, that byte is held back and only
  // cache_size_ grows. A carry turns the held byte into cache_ + 1 and each pending 0xFF into
  // 0x00: cache_ 0x12 with two pending 0xFF and a carry gives 0x13, 0x00, 0x00.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    unsigned char carry = static_cast<unsigned char>(low_ >> 32);
    push_(static_cast<unsigned char>(cache_ + carry), 1);
    push_(static_cast<unsigned char>(0xFF + carry), cache_size_ - 1);
    cache_size_ = 0;
    cache_ = static_cast<unsigned char>(low_ >> 24);
  }
  ++cache_size_;
  // Drops the top byte and the carry bit, keeping the low 24 bits moved up one byte.
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

// Requires total at most 2^16. With range_ at least 2^24 after renormalisation, range_ / total is
// then at least 256 and no symbol's interval is empty.
void RangeEnCoderImp::encode(uint32_t low, uint32_t freq, uint32_t total) {
  range_ /= total;
  low_ += uint64_t(low) * range_;
  range_ *= freq;
  while (range_ < kTop) {
    range_ <<= 8;
    shiftLow_();
  }
}

bool RangeEnCoderImp::flushStep() {
  // A shiftLow_ can push two runs, so a step needs two free slots.
  if (queued_ + 2 > kQueue) return false;
  shiftLow_();
  ++flush_steps_;
  return true;
}

// A run larger than the room left is copied in part, and its count keeps the rest. A false return
// means the window filled with bytes still queued.
bool RangeEnCoderImp::drain() {
  while (queued_ > 0) {
    if (next_out_ == last_out_) return false;
    uint64_t& n = run_count_[head_];
    uint64_t room = static_cast<uint64_t>(last_out_ - next_out_);
    uint64_t k = n < room ? n : room;
    for (uint64_t i = 0; i < k; ++i) *next_out_++ = run_byte_[head_];
    n -= k;
    if (n == 0) {
      head_ = (head_ + 1) % kQueue;
      --queued_;
    }
  }
  return true;
}

// ---- decoder arithmetic --------------------------------------------------------------

RangeDeCoderImp::RangeDeCoderImp(const unsigned char* data, size_t size)
    : p_(data), end_(data + size), code_(0), range_(0xFFFFFFFFu), overrun_(false) {
  // Five bytes are shifted into a 32-bit code_, so the first (the encoder's placeholder) falls
  // off. Short input is padded with zeros and sets overrun_.
  for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | next_();
}

unsigned char RangeDeCoderImp::next_() {
  if (p_ == end_) {
    overrun_ = true;
    return 0;
  }
  return *p_++;
}

// Leaves range_ divided by total, and decode depends on that. Each threshold must be followed by
// decode for the symbol it selects.
uint32_t RangeDeCoderImp::threshold(uint32_t total) {
  range_ /= total;
  uint32_t t = code_ / range_;
  return t < total ? t : total - 1;  // only corrupt input gets past the end
}

void RangeDeCoderImp::decode(uint32_t low, uint32_t freq) {
  // low * range_ uses the divided range that threshold left.
  code_ -= low * range_;
  range_ *= freq;
  while (range_ < kTop) {
    code_ = (code_ << 8) | next_();
    range_ <<= 8;
  }
}

RCEncodeModel* RCEncodeModel::createArray(allocator& ma, uint32_t count, uint32_t abc_sz,
                                          uint32_t lg_tot_frq, uint32_t rescale) {
  // Raw storage; each model is placement-constructed and created in turn. made counts only the
  // models whose create completed, because a failing create has already freed its own arrays.
  RCEncodeModel* models = static_cast<RCEncodeModel*>(ma.allocate(count * sizeof(RCEncodeModel)));
  uint32_t made = 0;
  try {
    for (; made < count; ++made) {
      new (&models[made]) RCEncodeModel();
      models[made].create(ma, abc_sz, lg_tot_frq, rescale);
    }
  } catch (...) {
    destroyArray(ma, models, made);
    throw;
  }
  return models;
}

void RCEncodeModel::destroyArray(allocator& ma, RCEncodeModel* models, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) models[i].destroy(ma);
  ma.deallocate(models);
}

// The queue is emptied first. end_coded_ makes a retry after resetOutput skip the end symbol and
// resume the flush. The model update matches the decoder, which also updates after decoding the
// end symbol. The loop alternates drain with the five flush steps until both are done.
bool RangeEnCoderImp::finish(RCEncodeModel& m, uint32_t end_sym) {
  if (!drain()) return false;
  if (!end_coded_) {
    encode(m.below(end_sym), m.sym_frq_[end_sym], m.total());
    m.update(end_sym);
    end_coded_ = true;
  }
  while (!flushed()) {
    if (!drain()) return false;
    if (!flushed()) flushStep();
  }
  return true;
}

}  // namespace impl

// ---- zero order ------------------------------------------------------------------------

RangeEnCoder::RangeEnCoder(allocator& ma, unsigned abc_sz, unsigned lg_tot_frq, unsigned rescale)
    : defs_{abc_sz, lg_tot_frq}, p_ma_(&ma) {
  model_.create(ma, abc_sz, lg_tot_frq, rescale);
}

RangeEnCoder::~RangeEnCoder() { model_.destroy(*p_ma_); }

// The mode value is ignored. The model keeps its frequencies unless a table is given.
void RangeEnCoder::init(int, const uint32_t* p_distr) {
  coder_.start();
  next_in_ = first_in_ = last_in_ = nullptr;
  total_in_ = 0;
  if (p_distr != nullptr) model_.load(p_distr);
}

uint64_t RangeEnCoder::compress() {
  // Drains before each symbol. The loop stops when the input is used up, the window is full with
  // bytes queued, or the queue lacks room for one more symbol's bytes.
  while (coder_.drain() && next_in_ != last_in_) {
    if (!coder_.canEncode()) break;
    uint32_t s = *next_in_++;
    coder_.encode(model_.below(s), model_.sym_frq_[s], model_.total());
    model_.update(s);
  }
  coder_.drain();
  return coder_.produced();
}

bool RangeEnCoder::flush() { return coder_.finish(model_, defs_.abc_sz_ - 1); }

// ---- first order ----------------------------------------------------------------------

RangeEnCoder1::RangeEnCoder1(allocator& ma, unsigned abc_sz, unsigned lg_tot_frq, unsigned rescale)
    : defs_{abc_sz, lg_tot_frq}, p_model_(nullptr), sym_(0), p_ma_(&ma) {
  // One model per possible previous symbol, abc_sz in all.
  p_model_ = impl::RCEncodeModel::createArray(ma, abc_sz, abc_sz, lg_tot_frq, rescale);
}

RangeEnCoder1::~RangeEnCoder1() { impl::RCEncodeModel::destroyArray(*p_ma_, p_model_, defs_.abc_sz_); }

void RangeEnCoder1::init(int, const uint32_t* p_distr) {
  coder_.start();
  next_in_ = first_in_ = last_in_ = nullptr;
  total_in_ = 0;
  // Context 0 starts every stream, as it does in RangeDeCoder::decode.
  sym_ = 0;
  // Row i, abc_sz values starting at i * abc_sz, loads context i.
  if (p_distr != nullptr)
    for (unsigned i = 0; i < defs_.abc_sz_; ++i) p_model_[i].load(p_distr + size_t(i) * defs_.abc_sz_);
}

uint64_t RangeEnCoder1::compress() {
  while (coder_.drain() && next_in_ != last_in_) {
    if (!coder_.canEncode()) break;
    uint32_t s = *next_in_++;
    impl::RCEncodeModel& m = p_model_[sym_];
    coder_.encode(m.below(s), m.sym_frq_[s], m.total());
    m.update(s);
    sym_ = s;
  }
  coder_.drain();
  return coder_.produced();
}

// The end symbol is coded in the context of the last symbol, as the decoder expects.
bool RangeEnCoder1::flush() { return coder_.finish(p_model_[sym_], defs_.abc_sz_ - 1); }

// ---- decoder ------------------------------------------------------------------------------

RangeDeCoder::RangeDeCoder(allocator& ma, int order, unsigned abc_sz, unsigned lg_tot_frq,
                           unsigned rescale)
    : p_ma_(&ma), abc_sz_(abc_sz), contexts_(order == 0 ? 1 : abc_sz), p_model_(nullptr) {
  // Order 0 means one model; any other order means abc_sz models.
  p_model_ = impl::RCEncodeModel::createArray(ma, contexts_, abc_sz, lg_tot_frq, rescale);
}

RangeDeCoder::~RangeDeCoder() { impl::RCEncodeModel::destroyArray(*p_ma_, p_model_, contexts_); }

// The models persist between calls. Streams must be decoded in the order they were encoded, with
// matching initial tables, or the frequencies diverge.
bool RangeDeCoder::decode(const unsigned char* data, size_t size, vector<unsigned char>& out) {
  impl::RangeDeCoderImp d(data, size);
  uint32_t ctx = 0;
  for (;;) {
    impl::RCEncodeModel& m = p_model_[contexts_ == 1 ? 0 : ctx];
    uint32_t low;
    uint32_t s = m.find(d.threshold(m.total()), low);
    d.decode(low, m.sym_frq_[s]);
    m.update(s);
    // Checked after the model update, so a false return leaves the models changed by the last
    // symbol.
    if (d.overrun()) return false;
    // The end symbol ends the stream and is not appended.
    if (s == abc_sz_ - 1) return true;
    out.push_back(static_cast<unsigned char>(s));
    ctx = s;
  }
}

}  // namespace duz
