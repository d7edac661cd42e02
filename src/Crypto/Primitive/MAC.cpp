#include "Crypto/Primitive/MAC.hpp"

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"

namespace Crypto {
namespace Primitive {

void MAC::traceNullParameters(const void* data, size_t length) {
  if (TRACE_CRYPTO.m_Topic.getActiveLevel() < Diagnose::Trace_Debug) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Debug, __FILE__, __LINE__);
  t << "Null parameters! input=" << data << ", length=" << length;
}

}  // namespace Primitive
}  // namespace Crypto
