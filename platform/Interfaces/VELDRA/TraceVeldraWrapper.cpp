/*
 * Writes the library's diagnostic text to the trace writer while the level flag is on; the level
 * starts off.
 */
#include "Interfaces/VELDRA/TraceVeldraWrapper.hpp"

#include "Interfaces/VELDRA/TraceWriter.hpp"

namespace VELDRA {

TraceVeldraWrapper::TraceVeldraWrapper(TraceWriter& writer, const Runtime::TaskTraceContext& options,
                                       duz::allocator& allocator)
    : m_writer(writer), m_options(options), m_allocator(allocator), m_level(false) {}

void TraceVeldraWrapper::trace(const char* text, size_t length) {
  if (!getTraceLevel() || text == nullptr) return;
  // Holds the writer's lock across the text and its newline, so another thread's line cannot fall
  // between them.
  TraceWriter::Scope together(m_writer);
  m_writer.write(text, length);
  m_writer.write("\n", 1);
}

}  // namespace VELDRA
