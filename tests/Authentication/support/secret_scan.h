// An allocator for tests that looks into every block given back to it for a
// secret's bytes: a block that still holds them was freed without being
// overwritten.
//
// Every block is filled with a pattern when it is handed out: malloc may
// give back memory that held someone else's copy of a secret (the test's own
// strings), which the code under test never wrote and has nothing to wipe.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "duz/test_allocator.h"

namespace auth_test {

class SecretScanningAllocator : public test::TestAllocator {
 public:
  SecretScanningAllocator() = default;
  explicit SecretScanningAllocator(std::string secret) { watch("secret", std::move(secret)); }

  // Looks for these bytes too; a freed block holding them counts, and adds
  // name to found once per block.
  void watch(std::string name, std::string bytes) { secrets_.emplace_back(std::move(name), std::move(bytes)); }

  void* allocateNoThrowImpl(size_t size, const void* caller) override {
    return fresh(TestAllocator::allocateNoThrowImpl(size, caller), size);
  }
  void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override {
    return fresh(TestAllocator::allocateAlignedNoThrowImpl(size, alignment, caller), size);
  }

  void deallocateImpl(void* p, const void* caller) override {
    auto it = blocks.find(p);
    if (it != blocks.end()) {
      const std::string block(static_cast<const char*>(p), it->second);
      bool any = false;
      for (const auto& secret : secrets_) {
        if (secret.second.empty() || block.find(secret.second) == std::string::npos) continue;
        found.push_back(secret.first);
        any = true;
      }
      if (any) ++blocksWithSecret;
    }
    TestAllocator::deallocateImpl(p, caller);
  }

  // Freed blocks that held any watched secret.
  int blocksWithSecret = 0;
  // The names of the secrets found, once per freed block that held them.
  std::vector<std::string> found;

 private:
  static void* fresh(void* p, size_t size) {
    if (p != nullptr) std::memset(p, 0xA5, size);
    return p;
  }

  std::vector<std::pair<std::string, std::string>> secrets_;
};

}  // namespace auth_test
