// The rotation sort and the Burrows-Wheeler transform of byte blocks.
#include "duz/base/impl/zip/bwt_prob.h"

namespace duz {
namespace impl {

namespace {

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
  size_t s = 1;
  size_t g = 6;
  for (;;) {
    for (size_t b = left; b + g <= right + s; b += g) {
      unsigned cx = cmp.key(p[b]);
      unsigned cy = cmp.key(p[b + s]);
      unsigned cz = cmp.key(p[b + 2 * s]);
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
  const unsigned pc = cmp.key(p[left]);
  size_t i = left + 1;
  size_t j = right;
  size_t k = 0;
  size_t e = 0;
  while (i < j) {
    size_t x = p[i];
    unsigned cx = cmp.key(x);
    if (cx < pc) {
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
        p[i] = p[e];
        p[e] = y;
        ++e;
      }
      ++i;
      --j;
    }
  }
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

inline ptrdiff_t entries(ptrdiff_t l, ptrdiff_t r) { return r - l + 1; }

}  // namespace

void BWQuickSort<unsigned char>::sort(size_t* p_base, const unsigned char* ptr, size_t sz,
                                      allocator& ma) {
  if (sz < 2) return;
  vector<BWStackItm> stack(ma);
  stack.reserve(QS_STACK_SIZE);
  Cmp cmp = {ptr, sz, 0};
  size_t left = 0;
  size_t right = sz - 1;
  uint32_t lev = 0;
  for (;;) {
    cmp.lev_ = lev;
    bool next_from_stack = true;
    if (right - left + 1 <= 2) {
      if (right > left && cmp.memcmp_(p_base[left], p_base[right]) > 0)
        exchange(p_base, left, right);
    } else {
      if (right - left + 1 > 8) choosePivot(p_base, left, right, cmp);
      Partition pt = partition(p_base, left, right, cmp);
      const bool less_on = entries(pt.less_l, pt.less_r) >= 2;
      const bool gr_on = entries(pt.gr_l, pt.gr_r) >= 2;
      const bool eq_on = entries(pt.eq_l, pt.eq_r) >= 2 && lev < sz - 1;
      auto push = [&](ptrdiff_t l, ptrdiff_t r, uint32_t level) {
        stack.push_back(BWStackItm{static_cast<size_t>(l), static_cast<size_t>(r), level});
      };
      if (eq_on) {
        if (less_on) push(pt.less_l, pt.less_r, lev);
        if (gr_on) push(pt.gr_l, pt.gr_r, lev);
        left = static_cast<size_t>(pt.eq_l);
        right = static_cast<size_t>(pt.eq_r);
        ++lev;
        next_from_stack = false;
      } else if (less_on || gr_on) {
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
    if (next_from_stack) {
      if (stack.empty()) return;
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
  tgt.raw_resize(n);
  if (n == 0) return -1;
  if (n > (SIZE_MAX - 4) / 2) throwBadAllocation(n);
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
  std::memcpy(tmp.twice, src.data(), n);
  std::memcpy(tmp.twice + n, src.data(), n);
  for (size_t i = 0; i < n; ++i) tmp.pos[i] = i;
  BWQuickSort<unsigned char>::sort(tmp.pos, tmp.twice, n, ma);
  ptrdiff_t primary = -1;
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
