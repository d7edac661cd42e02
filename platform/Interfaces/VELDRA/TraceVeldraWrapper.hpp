// The client library's internal trace wrapper: the bridge through which the
// library's own diagnostic text reaches the client trace file. It writes
// while its level is on; the runtime switches the level with the DEBUG bit
// of its flag word.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACEVELDRAWRAPPER_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACEVELDRAWRAPPER_HPP

#include <cstddef>

#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/allocator"

namespace VELDRA {

class TraceWriter;

class TraceVeldraWrapper {
 public:
  // options: the runtime's trace settings, read, never changed.
  TraceVeldraWrapper(TraceWriter& writer, const Runtime::TaskTraceContext& options, duz::allocator& allocator);
  TraceVeldraWrapper(const TraceVeldraWrapper&) = delete;
  TraceVeldraWrapper& operator=(const TraceVeldraWrapper&) = delete;

  void setTraceLevel(bool on) { __atomic_store_n(&m_level, on, __ATOMIC_RELAXED); }
  bool getTraceLevel() const { return __atomic_load_n(&m_level, __ATOMIC_RELAXED); }
  // Writes text as one line while the level is on.
  void trace(const char* text, size_t length);
  duz::allocator& getAllocator() const { return m_allocator; }
  const Runtime::TaskTraceContext& getOptions() const { return m_options; }

 private:
  TraceWriter& m_writer;
  const Runtime::TaskTraceContext& m_options;
  duz::allocator& m_allocator;
  bool m_level;
};

}  // namespace VELDRA

#endif
