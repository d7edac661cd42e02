// The rotation sort and the Burrows-Wheeler transform of byte blocks, and
// the generator of the range coder's frequency tables.
#include "duz/base/impl/zip/bwt_prob.h"

#include "duz/base/impl/zip/bw_encoder.h"
#include "duz/ostream"

namespace duz {
namespace impl {

namespace {

// Keys are single bytes: key(x) reads byte lev_ of the rotation that starts at x in the doubled
// block.
typedef BWQuickSort<unsigned char>::BWDirectCmp Cmp;

inline void exchange(size_t* p, size_t a, size_t b) {
  size_t t = p[a];
  p[a] = p[b];
  p[b] = t;
}

// Median-of-three rounds that leave the pivot's candidate at p[left]: at
// stride g the median of p[b], p[b + s], p[b + 2s] goes to p[b]; the next
// round takes the medians of the medians.
void choosePivot(size_t* p, size_t left, size_t right, const Cmp& cmp) {
  // Round one takes groups of six entries with stride one. Each later round multiplies both the
  // stride and the group by six, so a group's three candidates at b, b+s and b+2s are medians left
  // there by the previous round. The loop condition admits a group only when its last slot b+5s
  // lies inside the range. With nine entries, only p[left..left+2] are compared, once, and their
  // median lands at p[left].
  size_t s = 1;
  size_t g = 6;
  for (;;) {
    for (size_t b = left; b + g <= right + s; b += g) {
      unsigned cx = cmp.key(p[b]);
      unsigned cy = cmp.key(p[b + s]);
      unsigned cz = cmp.key(p[b + 2 * s]);
      // Each branch swaps the median of cx, cy and cz into p[b]; when cx is already the median,
      // nothing moves. For keys 7, 2, 5 the outer test fails, cx > cz holds and cy <= cz holds, so
      // p[b] and p[b+2s] swap.
      if (cx < cy) {
        if (cy > cz && cx < cz)
          exchange(p, b, b + 2 * s);
        else if (cy <= cz)
          exchange(p, b, b + s);
      } else if (cx > cz) {
        if (cy > cz)
          exchange(p, b, b + s);
        else
          exchange(p, b, b + 2 * s);
      }
    }
    // Stops once a single group covers the whole range, because no later round could then find a
    // complete group.
    if (right - left + 1 <= g) return;
    s = g;
    g *= 6;
  }
}

struct Partition {
  ptrdiff_t less_l, less_r, eq_l, eq_r, gr_l, gr_r;
};

// Three-way partition of p[left..right] (more than two entries) around the
// key of p[left] at the comparator's depth.
Partition partition(size_t* p, size_t left, size_t right, const Cmp& cmp) {
  // While scanning, the pivot sits at p[left] and keys below it fill p[left+1..e-1]. The k equal
  // keys fill p[e..i-1], and e only means something once k > 0. Unscanned entries run up to p[j],
  // and keys above the pivot fill p[j+1..right].
  const unsigned pc = cmp.key(p[left]);
  size_t i = left + 1;
  size_t j = right;
  size_t k = 0;
  size_t e = 0;
  while (i < j) {
    size_t x = p[i];
    unsigned cx = cmp.key(x);
    if (cx < pc) {
      // Moving the smaller entry onto the first equal slot, and that equal entry to i, shifts the
      // equal run one place right and keeps it contiguous.
      if (k > 0) {
        exchange(p, i, e);
        ++e;
      }
      ++i;
    } else if (cx == pc) {
      if (k == 0) e = i;
      ++k;
      ++i;
    } else {
      while (j > i && cmp.key(p[j]) > pc) --j;
      if (j <= i) break;
      size_t y = p[j];
      unsigned cy = cmp.key(y);
      p[j] = x;
      if (cy == pc) {
        p[i] = y;
        if (k == 0) e = i;
        ++k;
      } else if (k == 0) {
        p[i] = y;
      } else {
        // A smaller y goes to the front of the equal run, and the displaced equal entry moves to
        // the run's end at i.
        p[i] = p[e];
        p[e] = y;
        ++e;
      }
      ++i;
      --j;
    }
  }
  // The loop has not classified p[i], so its key decides where the pivot is swapped: the pivot
  // joins the equal run just after the less part. The returned inclusive ranges may be empty, with
  // right below left. Example: keys 5, 3, 5, 7 with pivot 5 end as 3, 5, 5, 7, giving less [0,0],
  // equal [1,2] and greater [3,3].
  const unsigned ci = cmp.key(p[i]);
  const ptrdiff_t L = static_cast<ptrdiff_t>(left);
  const ptrdiff_t R = static_cast<ptrdiff_t>(right);
  const ptrdiff_t I = static_cast<ptrdiff_t>(i);
  Partition r;
  if (k == 0) {
    if (ci < pc) {
      exchange(p, left, i);
      r = {L, I - 1, I, I, I + 1, R};
    } else {
      if (L < I - 1) exchange(p, left, i - 1);
      if (ci > pc)
        r = {L, I - 2, I - 1, I - 1, I, R};
      else
        r = {L, I - 2, I - 1, I, I + 1, R};
    }
  } else {
    const ptrdiff_t E = static_cast<ptrdiff_t>(e);
    if (ci < pc) {
      exchange(p, left, i);
      r = {L, E - 1, E, I, I + 1, R};
    } else {
      if (L < E - 1) exchange(p, left, e - 1);
      if (ci > pc)
        r = {L, E - 2, E - 1, I - 1, I, R};
      else
        r = {L, E - 2, E - 1, I, I + 1, R};
    }
  }
  return r;
}

// Zero or negative for an empty range, which the caller treats as needing no work.
inline ptrdiff_t entries(ptrdiff_t l, ptrdiff_t r) { return r - l + 1; }

}  // namespace

void BWQuickSort<unsigned char>::sort(size_t* p_base, const unsigned char* ptr, size_t sz,
                                      allocator& ma) {
  // Zero or one position is already sorted.
  if (sz < 2) return;
  // Pending ranges live on an explicit stack instead of in recursion; reserve only sizes its first
  // allocation.
  vector<BWStackItm> stack(ma);
  stack.reserve(QS_STACK_SIZE);
  Cmp cmp = {ptr, sz, 0};
  size_t left = 0;
  size_t right = sz - 1;
  // lev is the byte depth up to which all rotations in p[left..right] are already known to agree.
  uint32_t lev = 0;
  for (;;) {
    cmp.lev_ = lev;
    bool next_from_stack = true;
    // One or two entries are ordered by comparing their remaining bytes directly from the current
    // depth, which finishes the range without more partitioning.
    if (right - left + 1 <= 2) {
      if (right > left && cmp.memcmp_(p_base[left], p_base[right]) > 0)
        exchange(p_base, left, right);
    } else {
      // Ranges of up to eight entries use p[left] itself as the pivot.
      if (right - left + 1 > 8) choosePivot(p_base, left, right, cmp);
      Partition pt = partition(p_base, left, right, cmp);
      const bool less_on = entries(pt.less_l, pt.less_r) >= 2;
      const bool gr_on = entries(pt.gr_l, pt.gr_r) >= 2;
      // The equal part needs another round only if it has at least two entries and bytes remain.
      // At depth sz-1 all sz bytes agree, so the rotations are identical and stay as they are.
      // Keys therefore read at most byte 2sz-2 of the doubled block.
      const bool eq_on = entries(pt.eq_l, pt.eq_r) >= 2 && lev < sz - 1;
      auto push = [&](ptrdiff_t l, ptrdiff_t r, uint32_t level) {
        stack.push_back(BWStackItm{static_cast<size_t>(l), static_cast<size_t>(r), level});
      };
      // The equal part continues at once, one byte deeper, while the less and greater parts wait
      // on the stack at the current depth.
      if (eq_on) {
        if (less_on) push(pt.less_l, pt.less_r, lev);
        if (gr_on) push(pt.gr_l, pt.gr_r, lev);
        left = static_cast<size_t>(pt.eq_l);
        right = static_cast<size_t>(pt.eq_r);
        ++lev;
        next_from_stack = false;
      } else if (less_on || gr_on) {
        // Without an equal part to follow, the loop continues with the smaller of the two sides
        // and pushes the other. A side with fewer than two entries is never pushed.
        bool less_smaller = !gr_on || (less_on && entries(pt.less_l, pt.less_r) <=
                                                      entries(pt.gr_l, pt.gr_r));
        if (less_on && gr_on) {
          if (less_smaller)
            push(pt.gr_l, pt.gr_r, lev);
          else
            push(pt.less_l, pt.less_r, lev);
        }
        left = static_cast<size_t>(less_smaller ? pt.less_l : pt.gr_l);
        right = static_cast<size_t>(less_smaller ? pt.less_r : pt.gr_r);
        next_from_stack = false;
      }
    }
    // Reached when the range was finished, or when none of its parts needed more work.
    if (next_from_stack) {
      if (stack.empty()) return;
      // The fields are copied out before pop_back destroys the element that top refers to.
      const BWStackItm& top = stack.back();
      left = top.left_;
      right = top.right_;
      lev = top.level_;
      stack.pop_back();
    }
  }
}

ptrdiff_t BWDirect(allocator& ma, vector<unsigned char>& tgt, const vector<unsigned char>& src) {
  const size_t n = src.size();
  // tgt takes src's length before the empty check, so an empty src also leaves tgt empty.
  tgt.raw_resize(n);
  if (n == 0) return -1;
  // Keeps 2 * n, the size of the doubled copy, from overflowing size_t.
  if (n > (SIZE_MAX - 4) / 2) throwBadAllocation(n);
  // Temp gives both buffers back to ma when the function leaves. That holds whether it returns
  // normally or through an exception thrown by the second allocation or by the sort.
  struct Temp {
    allocator& a;
    unsigned char* twice;
    size_t* pos;
    ~Temp() {
      if (twice) a.deallocate(twice);
      if (pos) a.deallocate(pos);
    }
  } tmp{ma, nullptr, nullptr};
  tmp.twice = allocate_raw_chunk<unsigned char>(2 * n, ma).get();
  tmp.pos = allocate_raw_chunk<size_t>(n, ma).get();
  // With the block stored twice, the rotation that starts at x is the contiguous bytes
  // twice[x..x+n-1], so comparisons need no wraparound.
  std::memcpy(tmp.twice, src.data(), n);
  std::memcpy(tmp.twice + n, src.data(), n);
  for (size_t i = 0; i < n; ++i) tmp.pos[i] = i;
  BWQuickSort<unsigned char>::sort(tmp.pos, tmp.twice, n, ma);
  ptrdiff_t primary = -1;
  // Slot k receives the last byte of the k-th smallest rotation, which is the byte before its
  // start, taken cyclically. For "aba" the sorted rotations start at 2, 0 and 1 ("aab", "aba",
  // "baa"), giving "baa" with primary index 1.
  for (size_t k = 0; k < n; ++k) {
    size_t x = tmp.pos[k];
    if (x == 0) {
      tgt[k] = src[n - 1];
      primary = static_cast<ptrdiff_t>(k);
    } else {
      tgt[k] = src[x - 1];
    }
  }
  return primary;
}

}  // namespace impl
}  // namespace duz

// ---- frequency-table generator ---------------------------------------------------

namespace duz {

namespace {

// Each read takes up to 500000 bytes and the input is run through six times. The table prints 40
// values per line, and coder output goes through a 512-byte scratch window. BWT_RESCALE_RC is
// handed to both encoders' constructors.
enum {
  BWT_SINGLE_RUN_SIZE = 500000,
  BWT_FILE_READ_COUNT = 6,
  BWT_SINGLE_LINE_WIDTH = 40,
  BWT_RESCALE_RC = 20,
  IO_FILE_BUF_SZ = 512,
  IO_FILE_NAME_SZ = 280
};

// Every normalized row sums to exactly this total.
const uint32_t kRowTotal = 65536;
// Returned by normalizeFrequencies in place of a count when a row cannot be normalized.
const uint32_t kRowFailed = impl::kBWRowFailed;

typedef vector<unsigned char> Block;
typedef BWEncoder<Block, false> Order0Encoder;
typedef BWEncoder<Block, true> Order1Encoder;

void writeSeparator(ostream& os) {
  os << "//";
  for (int i = 0; i < 120; ++i) os << '=';
}

// Emits the separator, the title and the namespace opening, then the alphabet size constant and
// the opening of the array that the rows fill.
void writeTableHead(ostream& os, const char* title, const char* ns, unsigned size) {
  writeSeparator(os);
  os << title << ns << "static const uint32_t BW_RC_ABC_SIZE   = " << size << ";\n"
     << "static const uint32_t BW_RC_ABC_PROBS[]= {\n";
}

// Codes the block into the scratch window until done; false (with the
// message) when the coder stops with room left in its window.
template <class Encoder>
bool codeBlock(Encoder& enc, unsigned char* scratch, ostream& c_err, int line) {
  // The coded bytes are discarded. Each time the window fills, it is pointed at the same scratch
  // buffer again; later only the encoders' totals and frequencies are read.
  enc.resetOutput(scratch, IO_FILE_BUF_SZ);
  while (!enc.encode()) {
    // If encode returns false while the window still has room, it stopped for a reason other than
    // a full window.
    if (!enc.noAvailOut()) {
      c_err << "tBWEnCoder: output buffer not exhausted, line: " << line;
      return false;
    }
    enc.resetOutput(scratch, IO_FILE_BUF_SZ);
  }
  return true;
}

void writeRate(ostream& os, const char* label, uint64_t out, size_t len) {
  // rate is in hundredths of a percent: 1234 bytes out of 5000 give 2468, printed as 24.68%. Cents
  // below ten are zero-padded, so 2405 prints as 24.05%. Callers pass the size of a nonempty
  // block, so len is never zero.
  uint64_t rate = out * 10000 / len;
  os << label << static_cast<unsigned long long>(out) << " bytes ("
     << static_cast<unsigned long long>(rate / 100) << ".";
  unsigned cents = static_cast<unsigned>(rate % 100);
  if (cents < 10) os << '0';
  os << cents << "%)";
}

bool writeHeader(ostream& c_err, ofstream& out, allocator& ma, const Order0Encoder& enc0,
                 const Order1Encoder& enc1) {
  // One scratch row, reused for every row of both tables.
  vector<uint32_t> row(ma);
  out << "/* Generated header file for range coder (incorporated in BW) probability distribution\n\n"
      << "#include \"duz/ext/zip/bw/rc_freq_o1.h\"\n"
      << "*/\n\n"
      << "#ifndef INC_RC_FREQ_ORD1\n"
      << "#define INC_RC_FREQ_ORD1\n\n\n";
  const unsigned n0 = enc0.abcSize();
  writeTableHead(out, "\n// Zero order distribution\n", "namespace RCDistribOrder0 {\n\n", n0);
  uint32_t pos = 0;
  // The order-0 table is a single row, marked last so its final value gets no separator; any
  // result other than n0 aborts.
  if (impl::normalizeFrequencies(c_err, row, out, pos, enc0.symFreqs(0), n0, true) != n0) {
    c_err << "tBWEnCoder: wring array size, line: " << 202;
    return false;
  }
  out << " }; }\n\n";
  const unsigned n1 = enc1.abcSize();
  writeTableHead(out, "\n// First order distribution\n", "namespace RCDistribOrder1 {\n\n", n1);
  // pos counts the values on the current output line and carries across rows. Line breaks
  // therefore fall every 40 values through the whole table, not at row ends.
  pos = 0;
  uint64_t count = 0;
  // The order-1 table holds one row per context symbol, n1 rows of n1 values each; only the final
  // row is marked last.
  for (unsigned i = 0; i < n1; ++i) {
    uint32_t c = impl::normalizeFrequencies(c_err, row, out, pos, enc1.symFreqs(i), n1, i + 1 == n1);
    if (c == kRowFailed) return false;
    count += c;
  }
  if (count != uint64_t(n1) * n1) {
    c_err << "tBWEnCoder: wring array size, line: " << 229;
    return false;
  }
  out << " }; }\n\n"
      << "#endif // INC_RC_FREQ_ORD1\n";
  return true;
}

}  // namespace

namespace impl {
uint32_t normalizeFrequencies(ostream& c_err, vector<uint32_t>& norm_freq, ostream& out_file,
                              uint32_t& str_pos, const uint32_t* p_prob, uint32_t abc_sz,
                              bool is_last) {
  uint64_t sum = 0;
  for (uint32_t j = 0; j < abc_sz; ++j) sum += p_prob[j];
  // The raw counts must total between 1 and 65536; a zero total would divide by zero below.
  if (sum > kRowTotal || sum == 0) {
    c_err << "tBWEnCoder: underflow, line: " << 41;
    return kRowFailed;
  }
  norm_freq.raw_resize(abc_sz);
  // A one-symbol alphabet takes the whole total.
  if (abc_sz == 1) {
    norm_freq[0] = kRowTotal;
  } else {
    // Each value is the floor of count * 65536 / sum, with the previous remainder carried forward
    // so rounding errors never accumulate. The last symbol takes whatever is left, so the row sums
    // to exactly 65536. Counts 1, 1, 1 give 21845 (remainder 1), then 21845 (remainder 2), then
    // 65536 - 43690 = 21846.
    uint64_t r = 0;
    uint64_t given = 0;
    for (uint32_t j = 0; j + 1 < abc_sz; ++j) {
      uint64_t scaled = uint64_t(p_prob[j]) * kRowTotal + r;
      uint64_t q = scaled / sum;
      norm_freq[j] = static_cast<uint32_t>(q);
      r = scaled - q * sum;
      given += q;
    }
    // If the earlier symbols already used the whole total, the last symbol would get nothing, so
    // the row is rejected.
    if (given >= kRowTotal) {
      c_err << "tBWEnCoder: underflow, line: " << 56;
      return kRowFailed;
    }
    norm_freq[abc_sz - 1] = static_cast<uint32_t>(kRowTotal - given);
  }
  // Values are right-aligned in five columns, and every value except the final one of the last row
  // is followed by a comma.
  for (uint32_t j = 0; j < abc_sz; ++j) {
    out_file.width(5);
    out_file.fill(' ');
    out_file << norm_freq[j];
    if (is_last && j + 1 == abc_sz) break;
    if (++str_pos == BWT_SINGLE_LINE_WIDTH) {
      out_file << ",\n";
      str_pos = 0;
    } else {
      out_file << ", ";
    }
  }
  // On success, the number of values written, which writeHeader sums.
  return abc_sz;
}

}  // namespace impl

// A short read sets eof and fail, so the next call returns 0 without reading; that zero ends the
// caller's block loop.
size_t readFromBinFile(ifstream& inp, uint8_t* buf, size_t sz) {
  if (!inp.good()) return 0;
  inp.read(reinterpret_cast<char*>(buf), static_cast<streamsize>(sz));
  return static_cast<size_t>(inp.gcount());
}

bool bwtCreateFrequenciesFromFile(allocator& ma, ostream& c_err, ostream* pC_out,
                                  const char* f_inp_nm, const char* f_out_nm) {
  Block block(ma);
  block.reserve(BWT_SINGLE_RUN_SIZE);
  ifstream inp(ma);
  inp.open(f_inp_nm, ios_base::in | ios_base::binary);
  if (!inp.is_open()) {
    c_err << "BWT Coder: cannot open input file to calculate frequencies, line: " << 242;
    return false;
  }
  ofstream out(ma);
  out.open(f_out_nm, ios_base::out | ios_base::trunc);
  if (!out.is_open()) {
    c_err << "BWT Coder: cannot open output file for frequencies, line: " << 101;
    return false;
  }
  Order0Encoder enc0(ma, RC_ABC_DEF_SIZE, RC_LG_TOT_FRQ, BWT_RESCALE_RC);
  Order1Encoder enc1(ma, RC_ABC_DEF_SIZE, RC_LG_TOT_FRQ, BWT_RESCALE_RC);
  // block is still empty here; each block is bound again before it is coded.
  enc0.init(block, nullptr);
  enc1.init(block, nullptr);
  unsigned char scratch[IO_FILE_BUF_SZ];

  // The whole file is coded BWT_FILE_READ_COUNT times with the same encoder objects. The header is
  // built from their state after the last pass.
  for (int pass = 0; pass < BWT_FILE_READ_COUNT; ++pass) {
    unsigned chunk = 0;
    // The block is grown to the full read size so that read can write into it, then cut back to
    // the bytes actually read.
    block.raw_resize(BWT_SINGLE_RUN_SIZE);
    size_t len = readFromBinFile(inp, block.data(), BWT_SINGLE_RUN_SIZE);
    block.raw_resize(len);
    while (!block.empty()) {
      enc0.init(block, nullptr);
      enc1.init(block, nullptr);
      if (pC_out) *pC_out << "\n\nIteration: " << ++chunk;
      if (!codeBlock(enc0, scratch, c_err, 126)) return false;
      if (!codeBlock(enc1, scratch, c_err, 135)) return false;
      // The coded size is saved before the next read replaces the block, because the rates below
      // refer to the block just coded.
      const size_t coded = block.size();
      block.raw_resize(BWT_SINGLE_RUN_SIZE);
      len = readFromBinFile(inp, block.data(), BWT_SINGLE_RUN_SIZE);
      block.raw_resize(len);
      if (pC_out) {
        *pC_out << "\nProcessed " << static_cast<unsigned long long>(coded) << " bytes";
        writeRate(*pC_out, "\nZero  order output: ", enc0.getTotalOut(), coded);
        writeRate(*pC_out, "\nFirst order output: ", enc1.getTotalOut(), coded);
      }
    }
    if (chunk > 0 && pC_out) {
      *pC_out << "\n\nFinished!!\n\n";
      pC_out->flush();
    }
    // Clearing eof and fail first lets the seek back to the start succeed, so the next pass reads
    // the file again.
    inp.clear();
    inp.seekg(0, ios_base::beg);
  }
  if (!writeHeader(c_err, out, ma, enc0, enc1)) return false;
  out.close();
  inp.close();
  return true;
}

}  // namespace duz
