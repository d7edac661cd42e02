// Prime bucket counts of the hash tables and their two look-ups.
#include "duz/hashtable"

namespace duz {

const unsigned int hash_size::primes[hash_size::count] = {
    53u,        97u,        193u,       389u,       769u,        1543u,       3079u,
    6151u,      12289u,     24593u,     49157u,     98317u,      196613u,     393241u,
    786433u,    1572869u,   3145739u,   6291469u,   12582917u,   25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u};

namespace {

// Index of the first prime not below n; count when there is none.
unsigned int lowerBound(unsigned int n) {
  unsigned int lo = 0, hi = hash_size::count;
  while (lo < hi) {
    unsigned int mid = lo + (hi - lo) / 2;
    if (hash_size::primes[mid] < n)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

unsigned int next_hash_size(unsigned int n) {
  unsigned int i = lowerBound(n);
  return hash_size::primes[i == hash_size::count ? i - 1 : i];
}

unsigned int lower_hash_size(unsigned int n) {
  unsigned int i = lowerBound(n);
  return hash_size::primes[i == 0 ? 0 : i - 1];
}

namespace {
// Touches both look-ups once at start-up, as the library's other static
// tables are.
struct TouchPrimes {
  TouchPrimes() {
    volatile unsigned int sink = next_hash_size(0) + lower_hash_size(0);
    (void)sink;
  }
} touchPrimes;
}  // namespace

}  // namespace duz
