/*
 * Writes the debug trace that the digest classes' update methods emit when they get null data or a
 * zero length.
 */
#include "Crypto/Primitive/MAC.hpp"

#include "Crypto/Trace.hpp"
#include "duz/ostream"

namespace Crypto {
namespace Primitive {

void MAC::traceNullParameters(const void* data, size_t length) {
  // The check comes first, so no trace statement is built while debug tracing is off.
  if (!CryptoPlatform::isActive(TRACE_CRYPTO, Diagnose::Trace_Debug)) return;
  CryptoPlatform::TraceStatement t(TRACE_CRYPTO, Diagnose::Trace_Debug, __FILE__, __LINE__);
  t.stream() << "Null parameters! input=" << data << ", length=" << length;
}

}  // namespace Primitive
}  // namespace Crypto
