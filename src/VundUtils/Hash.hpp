// Non-cryptographic hashes over byte strings, for hash tables and similar
// lookups, and a SHA-1 class with a byte-oriented interface. All results
// are unsigned 32-bit values.
#ifndef VUNDUTILS_HASH_HPP
#define VUNDUTILS_HASH_HPP

#include <cstdint>

namespace VundUtils {

enum { RW_HASH_SHIFT = 5, RWBITSPERBYTE = 8 };

// Rotate-and-xor over little-endian 32-bit words, seeded with the length;
// 1 to 3 trailing bytes form one word, first byte most significant.
uint32_t RwHash(const void* data, unsigned length);
// h = 5 * h + c over the bytes of a zero-terminated string; length unused.
uint32_t StlHash(const void* text, unsigned length);
// The public lookup2 hash with initial value 0.
uint32_t OsHash(const void* data, unsigned length);

// SHA-1 (FIPS 180-4): Input, then Result (repeatable, the same five words
// each time). Input after Result, or a message longer than 2^64 - 1 bits,
// corrupts the object: Result gives false until Reset.
class SHA1 {
 public:
  SHA1();
  virtual ~SHA1();

  void Reset();
  // Null data feeds nothing.
  void Input(const unsigned char* data, unsigned length);
  void Input(const char* data, unsigned length);
  void Input(unsigned char byte);
  void Input(char byte);
  // The characters of a zero-terminated string (null: nothing); one byte.
  SHA1& operator<<(const char* text);
  SHA1& operator<<(const unsigned char* text);
  SHA1& operator<<(char byte);
  SHA1& operator<<(unsigned char byte);
  // Writes the five chaining words as 32-bit values.
  bool Result(unsigned* digest);

 private:
  void ProcessMessageBlock();
  void PadMessage();
  static unsigned CircularShift(int bits, unsigned word);

  uint32_t H[5];
  uint32_t Length_Low;  // message length in bits
  uint32_t Length_High;
  unsigned char Message_Block[64];
  int32_t Message_Block_Index;
  bool Computed;
  bool Corrupted;
};

}  // namespace VundUtils

#endif
