// Authentication::PasswordGenerator: random passwords for the server's user
// administration. Every password holds an upper-case letter, a lower-case
// letter, an underscore and a digit, in that order, followed by characters
// drawn from the 62 digits and letters up to the requested length:
//
//   place    characters            drawn as
//   1        "A" to "Y"            allowedCharacters[10 + r mod 25]
//   2        "a" to "y"            allowedCharacters[36 + r mod 25]
//   3        "_"
//   4        "0" to "8"            allowedCharacters[r mod 9]
//   5 on     digits and letters    allowedCharacters[r mod 62]
//
// r is a fresh unsigned 32-bit draw of one process-wide MT19937 generator.
// A requested length below 4 still gives 4 characters.
//
// The generator is made and seeded once, on the first call: the local time
// in milliseconds with 64 bits of the kernel's generator (getrandom) mixed
// in, so that two processes started in the same millisecond differ. Draws
// are serialised by a lock: threads may call generatePassword at any time.
#ifndef AUTHENTICATION_IMPL_PASSWORDGENERATOR_HPP
#define AUTHENTICATION_IMPL_PASSWORDGENERATOR_HPP

#include <cstddef>
#include <cstdint>

#include "duz/allocator"
#include "duz/auto_ptr"
#include "duz/string"

namespace Authentication {

class PasswordGenerator {
 public:
  // "0".."9", "A".."Z", "a".."z" and a terminating zero.
  static const char allowedCharacters[63];

  // A new string in allocator (its memory from there too) holding a
  // password of max(4, length) characters. The allocator's failure passes
  // on.
  static duz::auto_ptr<duz::string> generatePassword(duz::allocator& allocator, size_t length);

  // Test seam: reseeds the process-wide generator with seed, as the first
  // call seeds it with the mixed time and kernel value.
  static void seedForTesting(uint64_t seed);

 private:
  PasswordGenerator() = delete;
};

}  // namespace Authentication

#endif
