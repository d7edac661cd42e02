// Differential run of duz::basic_string against std::basic_string, shared by
// the narrow and the wide string tests.
#ifndef TESTS_DUZ_STRING_DIFFERENTIAL_H
#define TESTS_DUZ_STRING_DIFFERENTIAL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "duz/string"
#include "test_allocator.h"

namespace test {

// Gives each character type one unit outside the letters, so comparisons and searches depend on
// how that unit type orders.
template <class C>
C high_unit();
template <>
inline char high_unit<char>() {
  return '\xE4';  // orders above 'z' as an unsigned byte
}
template <>
inline wchar_t high_unit<wchar_t>() {
  return wchar_t(-5);  // a negative unit: orders below 'a' as wmemcmp does
}

// Records which duz exception a call threw, with its line and message arguments; type stays empty
// when nothing was thrown, and any other exception passes through.
struct Outcome {
  std::string type;
  int line = 0;
  std::string idx, beg, end;
};

inline Outcome run(const std::function<void()>& f) {
  Outcome o;
  try {
    f();
  } catch (const duz::out_of_range& e) {
    o.type = "out_of_range";
    o.line = e.line();
    o.idx = e.get_msgarg_by_name("IDX");
    o.beg = e.get_msgarg_by_name("BEG");
    o.end = e.get_msgarg_by_name("END");
  } catch (const duz::underflow_error& e) {
    o.type = "underflow_error";
    o.line = e.line();
  } catch (const duz::rvalue_error& e) {
    o.type = "rvalue_error";
    o.line = e.line();
  }
  return o;
}

// Reduces compare results to -1, 0 or 1, because std compare may return any magnitude.
inline int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A pool of strings on two allocators, copied among each other so that heap
// blocks are shared, changed at random in step with std::basic_string models.
// After every step each string of the pool must equal its model: a change
// that leaks into a sharer shows at once.
template <class C>
class Differential {
  typedef duz::basic_string<C> S;
  typedef std::basic_string<C> M;

 public:
  // The strings alternate between allocators a_ and b_; every model starts empty, as does every
  // string.
  explicit Differential(uint32_t seed) : rng_(seed) {
    for (int i = 0; i < kPool; ++i) {
      duz_.emplace_back(new S(i % 2 ? b_ : a_));
      std_.emplace_back();
    }
  }
  ~Differential() {
    for (auto* p : duz_) delete p;
  }

  void step() {
    // Target and source are picked independently, so they may be the same string and an operation
    // then reads from the string it changes.
    int t = pick(kPool), s = pick(kPool);
    S& d = *duz_[t];
    M& m = std_[t];
    const S& ds = *duz_[s];
    const M ms = std_[s];  // the source as it was before the call
    size_t ssz = ms.size();
    // Positions reach up to two past the current size, so some calls must throw out_of_range.
    size_t off = pos(m.size()), roff = pos(ssz), count = cnt(), rcount = cnt();
    int op = pick(17);
    C ch = letter();
    bool stdRange = false;
    // Runs the std call first and notes whether it threw out_of_range; the duz call must then
    // throw out_of_range exactly when std did, and nothing otherwise.
    auto both = [&](const std::function<void()>& fs, const std::function<void()>& fd) {
      try {
        fs();
      } catch (const std::out_of_range&) {
        stdRange = true;
      }
      Outcome o = run(fd);
      EXPECT_EQ(o.type, stdRange ? "out_of_range" : "") << "op " << op;
    };
    // A source pointer into string s; the count stays inside it.
    size_t pn = roff <= ssz ? std::min(rcount, ssz - roff) : 0;
    // The offset is clamped as on the std side, so both sides read the same units; pn keeps the
    // count inside the source.
    const C* pd = ds.c_str() + std::min(roff, ssz);
    switch (op) {
      case 0: both([&] { m = ms; }, [&] { d = ds; }); break;
      case 1: both([&] { m.assign(ms, roff, count); }, [&] { d.assign(ds, roff, count); }); break;
      case 2: both([&] { m.assign(ms.data() + std::min(roff, ssz), pn); }, [&] { d.assign(pd, pn); }); break;
      case 3: both([&] { m.append(ms); }, [&] { d.append(ds); }); break;
      case 4: both([&] { m.append(ms, roff, count); }, [&] { d.append(ds, roff, count); }); break;
      case 5: both([&] { m.append(ms.data() + std::min(roff, ssz), pn); }, [&] { d.append(pd, pn); }); break;
      case 6: both([&] { m.append(count % 80, ch); }, [&] { d.append(count % 80, ch); }); break;
      case 7: both([&] { m.insert(off, ms, roff, count); }, [&] { d.insert(off, ds, roff, count); }); break;
      case 8:
        both([&] { m.insert(off, ms.data() + std::min(roff, ssz), pn); }, [&] { d.insert(off, pd, pn); });
        break;
      case 9:
        both([&] { m.replace(off, count, ms, roff, rcount); },
             [&] { d.replace(off, count, ds, roff, rcount); });
        break;
      case 10:
        both([&] { m.replace(off, count, ms.data() + std::min(roff, ssz), pn); },
             [&] { d.replace(off, count, pd, pn); });
        break;
      case 11:
        both([&] { m.replace(off, count, rcount % 70, ch); }, [&] { d.replace(off, count, rcount % 70, ch); });
        break;
      case 12: both([&] { m.erase(off, count); }, [&] { d.erase(off, count); }); break;
      case 13: both([&] { m.resize(count % 120, ch); }, [&] { d.resize(count % 120, ch); }); break;
      case 14: {
        // The allocator for out alternates with the step counter.
        S out(i_ % 2 ? a_ : b_);
        M mout;
        both([&] { mout = ms.substr(roff, count); }, [&] { ds.substr(out, roff, count); });
        if (!stdRange) {
        EXPECT_EQ(M(out.c_str(), out.size()), mout);
      }
        break;
      }
      case 15: reads(d, m, ds, ms, off, count, roff, rcount); break;
      case 16:
        // Either assigns one character or clears, with clear's force flag picked at random.
        if (pick(2)) {
          m = ch;
          d = ch;
        } else {
          m.clear();
          d.clear(pick(2));
        }
        break;
    }
    // Both sides are cut back to 150 units whenever the target passes 300, so strings stay short.
    if (m.size() > 300) {
      m.erase(150);
      d.erase(150);
    }
    ++i_;
    verifyAll(op);
  }

 private:
  static const int kPool = 6;

  void reads(const S& d, const M& m, const S& ds, const M& ms,
             size_t off, size_t count, size_t roff, size_t rcount) {
    // The needle is the last zero to three units of the source, so it exists in that string, and q
    // takes the same units from the duz source.
    size_t n = std::min(rcount % 4, ms.size());
    const C* p = ms.data() + (ms.size() - n);
    const C* q = ds.c_str() + (ds.size() - n);
    EXPECT_EQ(d.find(q, off, n), m.find(p, off, n));
    EXPECT_EQ(d.find(ds, off), m.find(ms, off));
    C ch = letter();
    EXPECT_EQ(d.find(ch, off), m.find(ch, off));
    EXPECT_EQ(d.rfind(ch, off), m.rfind(ch, off));
    EXPECT_EQ(d.rfind(q, off, n), m.rfind(p, off, n));
    EXPECT_EQ(d.find_first_of(q, off, n), m.find_first_of(p, off, n));
    EXPECT_EQ(d.find_first_not_of(q, off, n), m.find_first_not_of(p, off, n));
    EXPECT_EQ(d.find_last_of(q, off, n), m.find_last_of(p, off, n));
    EXPECT_EQ(d.find_last_not_of(q, off, n), m.find_last_not_of(p, off, n));
    bool stdRange = false;
    int want = 0;
    try {
      want = sign(m.compare(off, count, ms, roff, rcount));
    } catch (const std::out_of_range&) {
      stdRange = true;
    }
    int got = 0;
    Outcome o = run([&] { got = d.compare(off, count, ds, roff, rcount); });
    EXPECT_EQ(o.type, stdRange ? "out_of_range" : "");
    if (!stdRange) {
        EXPECT_EQ(got, want);
      }
    EXPECT_EQ(d.compare(ds), sign(m.compare(ms)));
  }

  // Checks every string of the pool, not only the target, so a change leaking into a sharer of its
  // block fails here.
  void verifyAll(int op) {
    for (int i = 0; i < kPool; ++i) {
      const S& d = *duz_[i];
      ASSERT_EQ(M(d.c_str(), d.size()), std_[i]) << "string " << i << " after op " << op << " step " << i_;
      ASSERT_EQ(d.c_str()[d.size()], C(0));
      ASSERT_GE(d.capacity(), d.size());
      // Capacity equals inline_capacity exactly when the text is stored at the start of the string
      // object itself.
      ASSERT_EQ(d.capacity() == S::inline_capacity, d.c_str() == reinterpret_cast<const C*>(&d));
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Mostly valid positions, sometimes one or two past the end.
  size_t pos(size_t size) { return std::uniform_int_distribution<size_t>(0, size + 2)(rng_); }
  // A quarter of counts are npos, a quarter are 0 to 7 and half are 0 to 89, so counts past the
  // source's end are common.
  size_t cnt() {
    switch (pick(4)) {
      case 0: return S::npos;
      case 1: return size_t(pick(8));
      default: return size_t(pick(90));
    }
  }
  // A small alphabet (so that searches hit) with a high unit and a NUL.
  C letter() {
    // NUL is included so that embedded zeros pass through every operation.
    static const C set[] = {C('a'), C('b'), C('c'), C('d'), high_unit<C>(), C(0)};
    return set[pick(6)];
  }

  std::mt19937 rng_;
  TestAllocator a_{"A"}, b_{"B"};
  std::vector<S*> duz_;
  std::vector<M> std_;
  // Counts the steps; it is also used for error messages and to alternate allocators.
  size_t i_ = 0;
};


}  // namespace test

#endif
