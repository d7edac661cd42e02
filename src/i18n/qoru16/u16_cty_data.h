// Character data behind the 16-bit classes and case maps, generated from the
// Unicode 3.1 character database by tools/unicode/gen_u16cty.mjs into
// u16_cty_data.cpp. Internal to the character library.
#ifndef I18N_QORU16_U16_CTY_DATA_H
#define I18N_QORU16_U16_CTY_DATA_H

#include <stddef.h>
#include <stdint.h>

namespace u16_cty {

// One bit per unit 0 to 0xFFFF: bit c % 32 of word c / 32.
extern const uint32_t upper_bits[2048];
extern const uint32_t lower_bits[2048];
extern const uint32_t alpha_bits[2048];
extern const uint32_t alnum_bits[2048];
extern const uint32_t print_bits[2048];

// Non-identity simple case mappings, sorted by `from`.
struct CasePair {
  uint16_t from;
  uint16_t to;
};
extern const CasePair lower_pairs[];
extern const CasePair upper_pairs[];
extern const size_t lower_pair_count;
extern const size_t upper_pair_count;

}  // namespace u16_cty

#endif
