// An adaptive range coder over an alphabet of up to 2^16 symbols: the coder
// behind the block compressor's encoder, with zero-order (duz::RangeEnCoder)
// and first-order (duz::RangeEnCoder1, one model per previous symbol) forms
// and the matching decoders.
//
// Coding: a 32-bit range and a 33-bit low end with carry propagation; each
// symbol narrows the range by its model frequency out of the model's total
// (at most 2^lg_tot_frq), and the range is renormalised a byte at a time
// while it is below 2^24. Symbol abc_sz - 1 (256 for bytes) ends a stream:
// flush() codes it, so a decoder needs no length. Models start with every
// frequency 1, add `rescale` to a coded symbol's frequency and halve all
// frequencies (keeping each at least 1) when the total would pass 2^lg_tot_frq;
// a model keeps its frequencies across streams unless init() is given a
// table. Output goes through a small queue into the caller's window, so
// coding stops at any byte when the window is full and goes on after
// resetOutput().
#ifndef PLATFORM_DUZ_IMPL_RANGECODER_H
#define PLATFORM_DUZ_IMPL_RANGECODER_H

#include <cstddef>
#include <cstdint>

#include "duz/allocator"
#include "duz/base/impl/zip/bwt_prob.h"
#include "duz/stdexcept"

namespace duz {

enum RangeCoderParams { RC_ABC_DEF_SIZE = 257, RC_LG_TOT_FRQ = 16, RC_DEF_SCALE = 400 };

struct RangeCoderDefs {
  const uint32_t abc_sz_;
  const uint32_t lg_tot_frq_;
};

namespace impl {

// Adaptive frequencies of one context, with a Fenwick tree for cumulative
// sums (O(log abc_sz) per symbol).
class RCEncodeModel {
 public:
  RCEncodeModel() : sym_frq_(nullptr), tree_(nullptr), abc_sz_(0), total_(0), limit_(0), inc_(0) {}
  // Arrays from ma (raises duz::bad_alloc); every frequency 1.
  void create(allocator& ma, uint32_t abc_sz, uint32_t lg_tot_frq, uint32_t rescale);
  void destroy(allocator& ma);
  // Frequencies from a table of abc_sz values (a zero becomes 1), halved
  // until their total fits.
  void load(const uint32_t* table);

  uint32_t total() const { return total_; }
  // Cumulative frequency below sym.
  uint32_t below(uint32_t sym) const;
  // The symbol whose interval holds target (< total()), with its lower end.
  uint32_t find(uint32_t target, uint32_t& low) const;
  void update(uint32_t sym);

  // count models from ma, each made with create; on failure nothing stays
  // allocated and the error passes on.
  static RCEncodeModel* createArray(allocator& ma, uint32_t count, uint32_t abc_sz,
                                    uint32_t lg_tot_frq, uint32_t rescale);
  static void destroyArray(allocator& ma, RCEncodeModel* models, uint32_t count);

  uint32_t* sym_frq_;  // abc_sz_ frequencies

 private:
  void rebuild_();

  uint32_t* tree_;
  uint32_t abc_sz_;
  uint32_t total_;
  uint32_t limit_;
  uint32_t inc_;
};

// The arithmetic and the output queue; the window is the ZOutput base.
class RangeEnCoderImp : public ZOutput<unsigned char> {
 public:
  RangeEnCoderImp() { start(); }
  // A new stream.
  void start();
  // Room in the queue for one more symbol's bytes.
  bool canEncode() const { return queued_ + 6 <= kQueue; }
  void encode(uint32_t low, uint32_t freq, uint32_t total);
  // One step of the final flush; false when the queue has no room for it.
  bool flushStep();
  bool flushed() const { return flush_steps_ == 5 && queued_ == 0; }
  // Moves queued bytes into the window; true when the queue is empty.
  bool drain();
  // Codes the end symbol end_sym with model m (once) and completes the
  // stream; false when the window filled first.
  bool finish(RCEncodeModel& m, uint32_t end_sym);

  bool end_coded_;

 private:
  enum { kQueue = 16 };
  void shiftLow_();
  void push_(unsigned char byte, uint64_t count);

  uint64_t low_;
  uint32_t range_;
  unsigned char cache_;
  uint64_t cache_size_;
  // Queued output as runs: byte run_byte_[i] run_count_[i] times.
  unsigned char run_byte_[kQueue];
  uint64_t run_count_[kQueue];
  uint32_t head_;
  uint32_t queued_;
  uint32_t flush_steps_;
};

// Reads one stream of the coder from a buffer.
class RangeDeCoderImp {
 public:
  RangeDeCoderImp(const unsigned char* data, size_t size);
  uint32_t threshold(uint32_t total);
  void decode(uint32_t low, uint32_t freq);
  // Input ran out before the end symbol.
  bool overrun() const { return overrun_; }

 private:
  unsigned char next_();

  const unsigned char* p_;
  const unsigned char* end_;
  uint32_t code_;
  uint32_t range_;
  bool overrun_;
};

}  // namespace impl

// Zero-order coder: input bytes from the ZInput window.
class RangeEnCoder : public ZInput<unsigned char> {
 public:
  RangeEnCoder(allocator& ma, unsigned abc_sz = RC_ABC_DEF_SIZE,
               unsigned lg_tot_frq = RC_LG_TOT_FRQ, unsigned rescale = RC_DEF_SCALE);
  RangeEnCoder(const RangeEnCoder&) = delete;
  RangeEnCoder& operator=(const RangeEnCoder&) = delete;
  ~RangeEnCoder();

  // Starts a new stream (mode 1; no other mode exists): input window and
  // input and output counts start from nothing. p_distr, when not null,
  // replaces the model's frequencies with a table of abc_sz values.
  void init(int mode, const uint32_t* p_distr);
  // Codes input bytes while the output window has room; the bytes produced
  // so far.
  uint64_t compress();
  // Codes the end symbol and completes the stream; false when the window
  // filled first (call again after resetOutput).
  bool flush();

  void resetOutput(unsigned char* buf, size_t len) { coder_.set_output(buf, buf + len); }
  uint64_t getTotalOut() const { return coder_.produced(); }
  bool noAvailOut() const { return coder_.next_out_ == coder_.last_out_; }
  unsigned abcSize() const { return defs_.abc_sz_; }
  const uint32_t* symFreqs() const { return model_.sym_frq_; }

  RangeCoderDefs defs_;
  impl::RangeEnCoderImp coder_;
  impl::RCEncodeModel model_;

 private:
  allocator* p_ma_;
};

// First-order coder: the model is chosen by the previous symbol (0 at the
// start of a stream).
class RangeEnCoder1 : public ZInput<unsigned char> {
 public:
  RangeEnCoder1(allocator& ma, unsigned abc_sz = RC_ABC_DEF_SIZE,
                unsigned lg_tot_frq = RC_LG_TOT_FRQ, unsigned rescale = RC_DEF_SCALE);
  RangeEnCoder1(const RangeEnCoder1&) = delete;
  RangeEnCoder1& operator=(const RangeEnCoder1&) = delete;
  ~RangeEnCoder1();

  // As RangeEnCoder::init; a table holds abc_sz rows of abc_sz values.
  void init(int mode, const uint32_t* p_distr);
  uint64_t compress();
  bool flush();

  void resetOutput(unsigned char* buf, size_t len) { coder_.set_output(buf, buf + len); }
  uint64_t getTotalOut() const { return coder_.produced(); }
  bool noAvailOut() const { return coder_.next_out_ == coder_.last_out_; }
  unsigned abcSize() const { return defs_.abc_sz_; }
  // The frequencies of context i; i at or above abcSize() raises out_of_range.
  const uint32_t* symFreqs(unsigned i) const {
    if (i >= defs_.abc_sz_) throwOutOfRange(__FILE__, __LINE__, ptrdiff_t(i), 0, ptrdiff_t(defs_.abc_sz_));
    return p_model_[i].sym_frq_;
  }

  RangeCoderDefs defs_;
  impl::RangeEnCoderImp coder_;
  impl::RCEncodeModel* p_model_;
  uint32_t sym_;

 private:
  allocator* p_ma_;
};

// Decodes one whole stream of the zero-order (order 0) or first-order
// (order 1) coder made with the same parameters and, when the encoder's
// models were trained before the stream, from models trained the same way.
// Appends the symbols to out; false when the data end before the end symbol.
class RangeDeCoder {
 public:
  RangeDeCoder(allocator& ma, int order, unsigned abc_sz = RC_ABC_DEF_SIZE,
               unsigned lg_tot_frq = RC_LG_TOT_FRQ, unsigned rescale = RC_DEF_SCALE);
  RangeDeCoder(const RangeDeCoder&) = delete;
  RangeDeCoder& operator=(const RangeDeCoder&) = delete;
  ~RangeDeCoder();
  bool decode(const unsigned char* data, size_t size, vector<unsigned char>& out);

 private:
  allocator* p_ma_;
  uint32_t abc_sz_;
  uint32_t contexts_;
  impl::RCEncodeModel* p_model_;
};

}  // namespace duz

#endif
