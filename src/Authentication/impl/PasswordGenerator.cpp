#include "Authentication/impl/PasswordGenerator.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Authentication/Trace.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "Synchronization/Mutex.hpp"
#include "duz/ext/once_value"
#include "duz/mem_ref"

namespace Authentication {

const char PasswordGenerator::allowedCharacters[63] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

// MT19937 (32-bit Mersenne twister, 624 state words).
class MersenneTwister {
 public:
  enum : uint32_t { N = 624, M = 397 };

  MersenneTwister() : m_Index(N) { seed(5489u); }

  // The standard initialisation from one 32-bit value.
  void seed(uint32_t value) {
    m_State[0] = value;
    for (uint32_t i = 1; i < N; ++i) m_State[i] = 1812433253u * (m_State[i - 1] ^ (m_State[i - 1] >> 30)) + i;
    m_Index = N;
  }
  // A 64-bit value taken modulo 2^32, as std::mt19937 takes its seed.
  void sRand(long long value) { seed(static_cast<uint32_t>(static_cast<uint64_t>(value))); }
  uint32_t uRand0() {
    if (m_Index >= N) twist();
    uint32_t y = m_State[m_Index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  void twist() {
    for (uint32_t i = 0; i < N; ++i) {
      const uint32_t y = (m_State[i] & 0x80000000u) | (m_State[(i + 1) % N] & 0x7fffffffu);
      m_State[i] = m_State[(i + M) % N] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    }
    m_Index = 0;
  }

  uint32_t m_State[N];
  uint32_t m_Index;
};

// Guards every use of the generator after its creation (held off by the
// fork gate, as every named lock).
Synchronization::Mutex s_Lock("Authentication/PasswordGenerator");

// 64 bits of the kernel's generator; 0 (traced) when it gives none.
uint64_t kernelSeed() {
  uint64_t value = 0;
  unsigned char* at = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = getrandom(at + got, sizeof value - got, 0);
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno != EINTR) {
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Warning,
                     "PasswordGenerator: getrandom failed, errno=" << errno);
      return 0;
    }
  }
  return value;
}

// Seeded from the clock and the kernel's generator.
void makeGenerator(void* room) {
  MersenneTwister* made = new (room) MersenneTwister();
  // The seed keeps 32 bits: both halves of the kernel's value count.
  const uint64_t kernel = kernelSeed();
  const uint64_t mixed = System::getSystemMilliTimeLocal() ^ kernel ^ (kernel >> 32);
  made->sRand(static_cast<long long>(mixed));
}

// Made once in static storage, never destroyed (duz::once_object: a child
// forked while another thread made it makes it again).
MersenneTwister& generator() { return duz::once_object<MersenneTwister, &makeGenerator>(); }

}  // namespace

duz::auto_ptr<duz::string> PasswordGenerator::generatePassword(duz::allocator& allocator, size_t length) {
  duz::auto_ptr<duz::string> password;
  new (password.mem_ref(sizeof(duz::string)), allocator, sizeof(duz::string)) duz::string(allocator);
  MersenneTwister& mt = generator();
  const size_t total = length < 4 ? 4 : length;
  password->reserve(total);
  Synchronization::UncheckedMutexScope hold(s_Lock);
  password->push_back(allowedCharacters[10 + mt.uRand0() % 25]);
  password->push_back(allowedCharacters[36 + mt.uRand0() % 25]);
  password->push_back('_');
  password->push_back(allowedCharacters[mt.uRand0() % 9]);
  for (size_t i = 4; i < total; ++i) password->push_back(allowedCharacters[mt.uRand0() % 62]);
  return password;
}

void PasswordGenerator::seedForTesting(uint64_t seed) {
  MersenneTwister& mt = generator();
  Synchronization::UncheckedMutexScope hold(s_Lock);
  mt.sRand(static_cast<long long>(seed));
}

}  // namespace Authentication
