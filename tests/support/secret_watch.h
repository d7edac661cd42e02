// A test allocator that looks into every block given back for a secret:
// the caller's allocator of a logon or a receive, to check that what they
// freed was wiped first.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "duz/test_allocator.h"

namespace veldra_test {

class SecretWatch : public test::TestAllocator {
 public:
  // With deferLook, a block given back is kept as it is and looked into
  // only by look(): looking copies the block, through the vector registers,
  // and would change what a check of the registers' contents sees.
  explicit SecretWatch(std::string secret, bool deferLook = false) : secret_(std::move(secret)), deferLook_(deferLook) {
    kept_.reserve(64);
  }
  ~SecretWatch() override { look(); }
  void deallocateImpl(void* p, const void* caller) override {
    const auto block = blocks.find(p);
    if (block != blocks.end() && deferLook_) {
      last_free_caller = caller;
      kept_.push_back(*block);
      blocks.erase(block);
      return;
    }
    if (block != blocks.end() && holdsSecret(p, block->second)) ++found;
    test::TestAllocator::deallocateImpl(p, caller);
  }
  // Looks into the blocks kept so far and frees them.
  void look() {
    for (const auto& block : kept_) {
      if (holdsSecret(block.first, block.second)) ++found;
      std::free(block.first);
    }
    kept_.clear();
  }
  // Blocks freed with the secret in them.
  size_t found = 0;

 private:
  bool holdsSecret(const void* p, size_t size) const {
    return std::string(static_cast<const char*>(p), size).find(secret_) != std::string::npos;
  }

  std::string secret_;
  bool deferLook_;
  std::vector<std::pair<void*, size_t>> kept_;
};

}  // namespace veldra_test
