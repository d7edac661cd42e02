// The crypto provider double of the crypto tests in place of the OpenSSL
// provider for a scope, its random bytes those of password_model.py (0xA0,
// 0xA1, ... 0xAF, repeated); the previous factory comes back when the scope
// ends.
#pragma once

#include "Crypto/Provider/FakeProvider.h"

namespace auth_test {

class ScopedFakeProvider {
 public:
  ScopedFakeProvider() {
    Crypto::Provider::Provider::shutdown();
    previous_ = Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, &make);
  }
  ~ScopedFakeProvider() {
    Crypto::Provider::Provider::shutdown();
    Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, previous_);
  }
  ScopedFakeProvider(const ScopedFakeProvider&) = delete;
  ScopedFakeProvider& operator=(const ScopedFakeProvider&) = delete;

 private:
  static Crypto::Provider::Provider* make(duz::allocator& a) {
    auto* p = static_cast<provider_test::FakeProvider*>(
        Crypto::Provider::Provider::construct<provider_test::FakeProvider>(a));
    for (int i = 0; i < 64; ++i) p->random.push_back(static_cast<unsigned char>(0xA0 + i % 16));
    return p;
  }
  Crypto::Provider::Provider::Factory previous_;
};

}  // namespace auth_test
