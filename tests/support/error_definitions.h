// Checks a table of error definitions against their published number, name
// and message template, and that each record is registered exactly once.
#pragma once

#include <gtest/gtest.h>

#include "duz/exception"

namespace veldra_test {

struct ErrorDefinition {
  const duz::error_code& (*accessor)();
  int number;
  const char* name;
  const char* text;
};

inline int timesRegistered(const duz::error_code& record) {
  int n = 0;
  for (const auto& r : duz::error_registry::instance())
    if (&r == &record) ++n;
  return n;
}

template <size_t N>
void expectDefinitions(const ErrorDefinition (&table)[N]) {
  for (const ErrorDefinition& d : table) {
    SCOPED_TRACE(d.name);
    const duz::error_code& c = d.accessor();
    EXPECT_EQ(&c, &d.accessor());
    EXPECT_EQ(c.error_no(), d.number);
    EXPECT_STREQ(c.message(), d.text);
    EXPECT_EQ(&c.category(), &duz::generic_category());
    EXPECT_STREQ(static_cast<const duz::impl::ErrorCodeImpl&>(c).name(), d.name);
    EXPECT_EQ(timesRegistered(c), 1);
  }
}

}  // namespace veldra_test
