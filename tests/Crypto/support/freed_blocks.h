// Allocators that keep a copy of, or look at, every block given back to
// them, for tests that secrets are wiped before their memory is freed; and
// the pieces of a secret to look for in those copies.
#ifndef TESTS_CRYPTO_SUPPORT_FREED_BLOCKS_H
#define TESTS_CRYPTO_SUPPORT_FREED_BLOCKS_H

#include <cstring>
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

// An allocator that looks at every block given back to it, and at those it
// still holds, without keeping copies (a block may be megabytes): for tests
// that a buffer is wiped whole before its memory is freed or reused, where
// any byte other than zero is left over.
class UnwipedBlocks : public test::TestAllocator {
 public:
  void deallocateImpl(void* p, const void* caller) override {
    auto it = blocks.find(p);
    if (it != blocks.end()) {
      ++freed;
      if (!zero(p, it->second)) unwiped.push_back(it->second);
    }
    test::TestAllocator::deallocateImpl(p, caller);
  }
  // The sizes of the blocks still held that have a byte other than zero.
  std::vector<size_t> heldUnwiped() const {
    std::vector<size_t> sizes;
    for (const auto& block : blocks)
      if (!zero(block.first, block.second)) sizes.push_back(block.second);
    return sizes;
  }
  size_t freed = 0;
  std::vector<size_t> unwiped;  // the sizes of the blocks freed with a byte other than zero

 private:
  // Each byte equals the one after it, and the first is zero.
  static bool zero(const void* p, size_t n) {
    const char* bytes = static_cast<const char*>(p);
    return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
  }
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
