// duz::BWEncoder: the block compressor's encoder, which chains the
// Burrows-Wheeler transform, the distance coder and a range coder, and the
// frequency-table generator that trains the range coder on a sample file.
#ifndef DUZ_BASE_IMPL_ZIP_BW_ENCODER_H
#define DUZ_BASE_IMPL_ZIP_BW_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "duz/allocator"
#include "duz/base/impl/zip/bwt_prob.h"
#include "duz/fstream"
#include "duz/impl/RangeCoder.h"
#include "duz/stdexcept"
#include "duz/vector"

namespace duz {

namespace impl {
template <bool Order1>
struct BWRangeCoder {
  typedef RangeEnCoder type;
};
template <>
struct BWRangeCoder<true> {
  typedef RangeEnCoder1 type;
};
}  // namespace impl

// Codes one block per init(): the primary index (4 bytes, least significant
// first), then the distance codes of the transformed block, through the
// zero-order (Order1 false) or first-order range coder. encode() is called
// until it returns true, with a fresh output window after each false.
template <class Vector, bool Order1>
class BWEncoder {
 public:
  typedef typename impl::BWRangeCoder<Order1>::type coder_type;
  enum { STORE_SIZE = 2048 };

  explicit BWEncoder(allocator& ma)
      : p_ma_(&ma), bw_src_(ma), init_line_(0), dist_coder_(bw_src_), range_coder_(ma),
        rc_inp_idx_(4), dc_active_(true), prepare_(true) {
    ln_nmb_ = 0;
  }
  BWEncoder(allocator& ma, unsigned abc_size, unsigned lg_tot_frq, unsigned rescale)
      : p_ma_(&ma), bw_src_(ma), init_line_(0), dist_coder_(bw_src_),
        range_coder_(ma, abc_size, lg_tot_frq, rescale), rc_inp_idx_(4), dc_active_(true),
        prepare_(true) {
    ln_nmb_ = 0;
  }
  BWEncoder(const BWEncoder&) = delete;
  BWEncoder& operator=(const BWEncoder&) = delete;

  // Starts the block src: transforms it, restarts the distance coder and
  // the range coder (p_distr: a frequency table for it, or null) and
  // offers the primary index as the range coder's first input.
  void init(const Vector& src, const uint32_t* p_distr) {
    rc_inp_idx_ = 4;
    dc_active_ = prepare_ = true;
    init_line_ = impl::BWDirect(*p_ma_, bw_src_, src);
    ln_nmb_ = static_cast<uint32_t>(init_line_);
    dist_coder_.init();
    // The distance coder's window and count start afresh with the block: the
    // last store's length is taken from its count.
    dist_coder_.next_out_ = dist_coder_.first_out_ = dist_coder_.last_out_ = nullptr;
    dist_coder_.total_out_ = 0;
    range_coder_.init(1, p_distr);
    range_coder_.set_input(ln_buf_, ln_buf_ + 4);
  }

  // Codes as much as the output window holds: true when the block is
  // completely coded and flushed, false when the window is full. Raises
  // duz::overflow_error when the stored primary index was overwritten.
  bool encode() {
    if (static_cast<uint32_t>(init_line_) != ln_nmb_) throwOverflow(__FILE__, __LINE__);
    if (!dc_active_) {
      if (!consumed_()) {
        range_coder_.compress();
        if (!consumed_()) return false;
      }
      return range_coder_.flush();
    }
    if (prepare_) {
      prepare_ = false;
      range_coder_.compress();
    }
    if (!consumed_()) {
      if (range_coder_.noAvailOut()) return false;
      range_coder_.compress();
      if (!consumed_()) return false;
    }
    for (;;) {
      dist_coder_.set_output(store_.dc_out_, store_.dc_out_ + STORE_SIZE);
      if (!dist_coder_.encode()) {  // the store is full
        giveStore_(STORE_SIZE);
        if (!consumed_()) return false;
        continue;
      }
      dc_active_ = false;
      uint64_t c = dist_coder_.produced();
      if (c == 0) return range_coder_.flush();
      giveStore_(static_cast<size_t>((c - 1) % STORE_SIZE) + 1);
      return consumed_() ? range_coder_.flush() : false;
    }
  }

  void resetOutput(unsigned char* buf, size_t len) { range_coder_.resetOutput(buf, len); }
  uint64_t getTotalOut() const { return range_coder_.getTotalOut(); }
  bool noAvailOut() const { return range_coder_.noAvailOut(); }
  unsigned abcSize() const { return range_coder_.abcSize(); }
  // The zero-order table (i ignored) or the first-order table of context i.
  const uint32_t* symFreqs(unsigned i) const { return symFreqs_(i, range_coder_); }

 private:
  static const uint32_t* symFreqs_(unsigned, const RangeEnCoder& rc) { return rc.symFreqs(); }
  static const uint32_t* symFreqs_(unsigned i, const RangeEnCoder1& rc) { return rc.symFreqs(i); }

  // Everything made available has been consumed by the range coder.
  bool consumed_() const {
    return range_coder_.total_in_ +
               static_cast<uint64_t>(range_coder_.next_in_ - range_coder_.first_in_) ==
           rc_inp_idx_;
  }
  void giveStore_(size_t n) {
    range_coder_.set_input(store_.rc_inp_, store_.rc_inp_ + n);
    rc_inp_idx_ += n;
    range_coder_.compress();
  }

  union {
    uint32_t ln_nmb_;
    unsigned char ln_buf_[4];
  };
  union InternBuff {
    unsigned char dc_out_[STORE_SIZE];
    unsigned char rc_inp_[STORE_SIZE];
  } store_;
  allocator* p_ma_;
  Vector bw_src_;
  ptrdiff_t init_line_;
  DistanceEnCoder<Vector> dist_coder_;
  coder_type range_coder_;
  uint64_t rc_inp_idx_;
  bool dc_active_;
  bool prepare_;
};

namespace impl {
const uint32_t kBWRowFailed = 0xFFFFFFFFu;
// Scales one row of abc_sz frequencies to a total of 65536 into norm_freq
// (each division's remainder carried to the next entry, the last entry
// taking what is left) and writes it to out_file right-aligned in fields of
// 5, ", " between values and ",\n" after every 40th value of the table
// (str_pos counts them across rows); nothing after the last value of a row
// with is_last. Returns abc_sz, or kBWRowFailed with a message on c_err when
// the row's total is 0 or above 65536 or nothing is left for its last entry.
uint32_t normalizeFrequencies(ostream& c_err, vector<uint32_t>& norm_freq, ostream& out_file,
                              uint32_t& str_pos, const uint32_t* p_prob, uint32_t abc_sz,
                              bool is_last);
}  // namespace impl

// Up to sz bytes from inp (an unformatted read); end of file and fail state
// when fewer came. The number read; 0 when the stream is not good.
size_t readFromBinFile(ifstream& inp, uint8_t* buf, size_t sz);

// Trains a zero-order and a first-order range coder on the file f_inp_nm
// (six passes in blocks of 500000 bytes) and writes their frequencies,
// normalised to 65536 per row, as a header text to f_out_nm. Errors go to
// c_err, progress to *pC_out when given. True on success.
bool bwtCreateFrequenciesFromFile(allocator& ma, ostream& c_err, ostream* pC_out,
                                  const char* f_inp_nm, const char* f_out_nm);

}  // namespace duz

#endif
