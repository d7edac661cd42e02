// An allocator for tests that looks into every block given back to it for a
// secret's bytes: a block that still holds them was freed without being
// overwritten.
#pragma once

#include <cstring>
#include <string>

#include "duz/test_allocator.h"

namespace auth_test {

class SecretScanningAllocator : public test::TestAllocator {
 public:
  explicit SecretScanningAllocator(std::string secret) : secret_(std::move(secret)) {}

  void deallocateImpl(void* p, const void* caller) override {
    auto it = blocks.find(p);
    if (it != blocks.end() && std::string(static_cast<const char*>(p), it->second).find(secret_) != std::string::npos)
      ++blocksWithSecret;
    TestAllocator::deallocateImpl(p, caller);
  }

  int blocksWithSecret = 0;

 private:
  std::string secret_;
};

}  // namespace auth_test
