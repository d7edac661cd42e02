// The two transforms of the block compressor: the Burrows-Wheeler transform
// of a byte block (a three-way radix quicksort of its rotations) and the
// distance coder, which turns the transformed block into run and distance
// codes for a range coder, writing into any window size and resuming exactly
// where a full window stopped it.
#ifndef DUZ_BASE_IMPL_ZIP_BWT_PROB_H
#define DUZ_BASE_IMPL_ZIP_BWT_PROB_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "duz/allocator"
#include "duz/vector"

namespace duz {

// The output window of a coder. Bytes produced so far: total_out_ +
// (next_out_ - first_out_); full when next_out_ == last_out_.
template <class T>
struct ZOutput {
  T* next_out_;
  T* first_out_;
  T* last_out_;
  uint64_t total_out_;

  ZOutput() : next_out_(nullptr), first_out_(nullptr), last_out_(nullptr), total_out_(0) {}
  // Points the window at [first, last), booking what the previous window
  // took.
  void set_output(T* first, T* last) {
    total_out_ += static_cast<uint64_t>(next_out_ - first_out_);
    next_out_ = first_out_ = first;
    last_out_ = last;
  }
  uint64_t produced() const { return total_out_ + static_cast<uint64_t>(next_out_ - first_out_); }
};

// The input window of a decoder, the counterpart of ZOutput.
template <class T>
struct ZInput {
  const T* next_in_;
  const T* first_in_;
  const T* last_in_;
  uint64_t total_in_;

  ZInput() : next_in_(nullptr), first_in_(nullptr), last_in_(nullptr), total_in_(0) {}
  void set_input(const T* first, const T* last) {
    total_in_ += static_cast<uint64_t>(next_in_ - first_in_);
    next_in_ = first_in_ = first;
    last_in_ = last;
  }
};

namespace impl {

// One pending range [left_, right_] of the rotation sort at depth level_.
struct BWStackItm {
  size_t left_;
  size_t right_;
  uint32_t level_;
};

template <class T>
struct BWQuickSort;

template <>
struct BWQuickSort<unsigned char> {
  enum { QS_STACK_SIZE = 32 };

  // Orders rotations of the block held twice in a row at ptr.
  struct BWDirectCmp {
    const unsigned char* ptr_;
    size_t sz_;
    size_t lev_;
    unsigned key(size_t x) const { return ptr_[x + lev_]; }
    // The rotations at x and y compared from byte lev_ to their end.
    int memcmp_(size_t x, size_t y) const {
      return std::memcmp(ptr_ + x + lev_, ptr_ + y + lev_, sz_ - lev_);
    }
    bool less(size_t x, size_t y) const { return memcmp_(x, y) < 0; }
    bool lessLex(size_t x, size_t y) const { return less(x, y) || (memcmp_(x, y) == 0 && x < y); }
  };

  // Sorts the sz positions at p_base by the rotations they start; ptr holds
  // the block twice (2 sz bytes). Identical rotations end in the order the
  // partitioning leaves them. Never recurses; the range stack comes from ma.
  // O(sz log sz) byte comparisons on typical data, more on long repeats.
  static void sort(size_t* p_base, const unsigned char* ptr, size_t sz, allocator& ma);
};

// Writes the transform of src into tgt (resized to src's length) and returns
// the primary index (the sorted slot of rotation 0); -1 for an empty src.
// Takes 2n bytes and n positions of temporary memory from ma.
ptrdiff_t BWDirect(allocator& ma, vector<unsigned char>& tgt, const vector<unsigned char>& src);

}  // namespace impl

// Codes a transformed block as runs and distances (see encode). Block is any
// type with size() and operator[] giving unsigned bytes.
template <class Block>
class DistanceEnCoder : public ZOutput<unsigned char> {
 public:
  enum CurState { normal = 0, break1 = 1, break2 = 2, break3 = 3 };
  static const uint32_t INT_4_MASK = 0x80000000u;

  explicit DistanceEnCoder(const Block& block) : cnt_(block) { init(); }

  // Prepares for a new block.
  void init() {
    for (bool& l : letters_) l = false;
    for (uint16_t& o : offsets_) o = kFree;
    idx_ = prv_idx_ = 0;
    state_ = normal;
    head_idx_ = 0;
    old_sym_ = true;
  }

  // Codes as much as fits into the window; true once the whole block is
  // coded, false when the window is full (the next call goes on with exactly
  // the byte that did not fit). Byte meanings: 0xFF a run going on over the
  // next 255 positions; 1 to 254 the distance to the symbol's next
  // occurrence, counted in free positions after its run; 0 (after a new
  // symbol or the first one) or 0 0 no further occurrence within 254
  // positions; 0, run length, symbol an escape introducing a symbol.
  bool encode() {
    const size_t n = cnt_.size();
    if (n == 0) return true;
    if (!printHead(n)) return false;
    if (n == 1) return true;
    if (idx_ == 0 && !firstSymbol(n)) return false;
    while (static_cast<size_t>(idx_) < n) {
      const size_t p = static_cast<size_t>(idx_);
      const unsigned char c = sym(p);
      if (state_ == break3) {
        if (full()) return false;
        put(0);
        state_ = normal;
        advance(p, runEnd(p, c, lim(p, n)));
        continue;
      }
      if (state_ != normal || !letters_[c]) {
        if (!recover(p, c)) return false;
      }
      if (!codePosition(p, c, n)) return false;
    }
    return true;
  }

  // The block header: the length (4 bytes, or 0x80 0 0 0 and 4 bytes from
  // 2^31 on), most significant first, then the first symbol.
  bool printHead(size_t n) {
    if (head_idx_ == 0 && (static_cast<uint64_t>(n) & INT_4_MASK) == 0) head_idx_ = 4;
    while (head_idx_ < 9) {
      if (full()) return false;
      put(headByte(n, head_idx_));
      ++head_idx_;
    }
    return true;
  }
  // One byte of the header: 0 to 3 the long form's marker, 4 to 7 the
  // length, 8 the first symbol.
  unsigned char headByte(size_t n, int32_t i) const {
    if (i == 0) return 0x80;
    if (i < 4) return 0;
    if (i < 8) return static_cast<unsigned char>(static_cast<uint32_t>(n) >> (8 * (7 - i)));
    return sym(0);
  }
  // The escape that introduces the symbol c at p: 0, the run length before
  // p, c; resumable after each byte.
  bool recover(size_t p, unsigned char c) {
    if (state_ == normal) {
      if (full()) return false;
      put(0);
      state_ = break1;
    }
    if (state_ == break1) {
      if (full()) return false;
      put(static_cast<unsigned char>((p - static_cast<size_t>(prv_idx_)) & 0xFF));
      state_ = break2;
    }
    if (full()) return false;
    put(c);
    letters_[c] = true;
    old_sym_ = false;
    state_ = normal;
    return true;
  }

  // State (for tests and the encoder that chains this coder).
  ptrdiff_t index() const { return idx_; }
  CurState state() const { return state_; }
  const uint16_t* offsets() const { return offsets_; }

 private:
  static const uint16_t kFree = 256;

  unsigned char sym(size_t i) const { return static_cast<unsigned char>(cnt_[i]); }
  bool full() const { return next_out_ == last_out_; }
  void put(unsigned char b) { *next_out_++ = b; }
  void claim(size_t q, unsigned char c) { offsets_[q & 0xFF] = c; }
  static size_t lim(size_t p, size_t n) { return n - p < 256 ? n : p + 256; }
  // The first position after p below limit that does not hold c, or limit.
  size_t runEnd(size_t p, unsigned char c, size_t limit) const {
    size_t j = p + 1;
    while (j < limit && sym(j) == c) ++j;
    return j;
  }
  void advance(size_t p, size_t next) {
    prv_idx_ = static_cast<ptrdiff_t>(p);
    idx_ = static_cast<ptrdiff_t>(next);
    old_sym_ = true;
  }

  // The code of the first symbol, whose run starts the block.
  bool firstSymbol(size_t n) {
    const unsigned char c0 = sym(0);
    const size_t w = n < 256 ? n : 256;
    const size_t j = runEnd(0, c0, w);
    if (j == w && w == n) {
      idx_ = static_cast<ptrdiff_t>(n);
      return true;
    }
    if (full()) return false;
    if (j == w) {
      put(0xFF);
      claim(255, c0);
      letters_[c0] = true;
      idx_ = 255;
      return true;
    }
    const size_t end = j + 255 < n ? j + 255 : n;
    size_t k = j + 1;
    while (k < end && sym(k) != c0) ++k;
    if (k < end) {
      put(static_cast<unsigned char>(k - j));
      claim(k, c0);
      letters_[c0] = true;
    } else {
      put(0);
    }
    idx_ = static_cast<ptrdiff_t>(j);
    return true;
  }

  // The code of the run of c that starts at p (an announced symbol).
  bool codePosition(size_t p, unsigned char c, size_t n) {
    offsets_[p & 0xFF] = kFree;
    const size_t l = lim(p, n);
    const size_t j = runEnd(p, c, l);
    if (j == l) {
      if (l == n) {
        idx_ = static_cast<ptrdiff_t>(n);
        return true;
      }
      if (full()) return false;
      put(0xFF);
      claim(l - 1, c);
      advance(p, l - 1);
      return true;
    }
    const size_t end = j + 255 < n ? j + 255 : n;
    size_t f = 0;
    size_t k = j + 1;
    for (; k < end; ++k) {
      if (offsets_[k & 0xFF] == kFree) ++f;
      if (sym(k) == c) break;
    }
    if (full()) return false;
    if (k < end) {
      put(static_cast<unsigned char>(f));
      claim(k, c);
    } else {
      put(0);
      letters_[c] = false;
      if (old_sym_) {
        state_ = break3;
        if (full()) return false;
        put(0);
        state_ = normal;
      }
    }
    advance(p, j);
    return true;
  }

  bool letters_[256];
  uint16_t offsets_[256];
  const Block& cnt_;
  ptrdiff_t idx_;
  ptrdiff_t prv_idx_;
  CurState state_;
  int32_t head_idx_;
  bool old_sym_;
};

}  // namespace duz

#endif
