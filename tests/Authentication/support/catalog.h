// A server catalog in memory installed for a scope (or none at all); the
// previous catalog comes back when the scope ends.
#pragma once

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"

namespace auth_test {

class ScopedCatalog {
 public:
  // Installs catalog (null: no catalog).
  explicit ScopedCatalog(Authentication::Catalog::AbstractCatalogInfo* catalog)
      : previous_(Authentication::Catalog::AbstractCatalogInfo::setInstance(catalog)) {}
  ~ScopedCatalog() { Authentication::Catalog::AbstractCatalogInfo::setInstance(previous_); }
  ScopedCatalog(const ScopedCatalog&) = delete;
  ScopedCatalog& operator=(const ScopedCatalog&) = delete;

 private:
  Authentication::Catalog::AbstractCatalogInfo* previous_;
};

}  // namespace auth_test
