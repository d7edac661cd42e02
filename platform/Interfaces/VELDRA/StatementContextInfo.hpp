// The statement sequence information a connection keeps between requests:
// the bytes the server returned in its last statement context part, sent
// back with the next request. An owned buffer of m_space bytes of which
// m_size are used.
#ifndef PLATFORM_INTERFACES_VELDRA_STATEMENTCONTEXTINFO_HPP
#define PLATFORM_INTERFACES_VELDRA_STATEMENTCONTEXTINFO_HPP

#include <cstdint>

#include "duz/allocator"

namespace VELDRA {

struct StatementContextInfo {
  explicit StatementContextInfo(duz::allocator& allocator)
      : m_data(nullptr), m_size(0), m_space(0), m_allocator(allocator) {}
  ~StatementContextInfo() {
    if (m_data != nullptr) m_allocator.deallocate(m_data);
  }
  StatementContextInfo(const StatementContextInfo&) = delete;
  StatementContextInfo& operator=(const StatementContextInfo&) = delete;

  bool empty() const { return m_size == 0; }

  unsigned char* m_data;
  uint32_t m_size;
  uint32_t m_space;
  duz::allocator& m_allocator;
};

}  // namespace VELDRA

#endif
