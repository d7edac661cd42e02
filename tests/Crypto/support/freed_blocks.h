// An allocator that keeps a copy of every block given back to it, for tests
// that secrets are wiped before their memory is freed; and the pieces of a
// secret to look for in those copies.
#ifndef TESTS_CRYPTO_SUPPORT_FREED_BLOCKS_H
#define TESTS_CRYPTO_SUPPORT_FREED_BLOCKS_H

#include <string>
#include <vector>

#include "duz/test_allocator.h"

namespace crypto_test {

class FreedBlocks : public test::TestAllocator {
 public:
  void deallocateImpl(void* p, const void* caller) override {
    auto it = blocks.find(p);
    if (it != blocks.end()) freed.emplace_back(static_cast<const char*>(p), it->second);
    test::TestAllocator::deallocateImpl(p, caller);
  }
  // The number of freed blocks that hold at least one of the pieces.
  size_t holding(const std::vector<std::string>& pieces) const {
    size_t n = 0;
    for (const std::string& block : freed) {
      bool found = false;
      for (const std::string& piece : pieces) found = found || block.find(piece) != std::string::npos;
      n += found ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> freed;
};

// Appends the 16-byte pieces of secret, one every 16 bytes, that none of
// the public texts holds (a private key carries its public part, which its
// certificate holds too).
inline void addSecretPieces(const std::string& secret, const std::vector<std::string>& publicTexts,
                            std::vector<std::string>& pieces) {
  for (size_t i = 0; i + 16 <= secret.size(); i += 16) {
    const std::string piece = secret.substr(i, 16);
    bool inPublic = false;
    for (const std::string& p : publicTexts) inPublic = inPublic || p.find(piece) != std::string::npos;
    if (!inPublic) pieces.push_back(piece);
  }
}

}  // namespace crypto_test

#endif
