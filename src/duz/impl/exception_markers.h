// Marker words of the serialised form of an exception. The byte layout is
// set out once, at the top of the writer (exception_report.cpp).
#ifndef DUZ_IMPL_EXCEPTION_MARKERS_H
#define DUZ_IMPL_EXCEPTION_MARKERS_H

#include <cstdint>

namespace duz {
namespace impl {

enum ExceptionMarker : uint32_t {
  // First word: this plus the class's 16-bit type id.
  kExceptionTypeMark = 0xFACE0000u,
  // Ends the class's own fields (every class writes it, after its fields).
  kExceptionClassEnd = 0xFACADE01u,
  // Begins each message node.
  kExceptionNode = 0xADDDEED2u,
  // Ends the chain of exceptions.
  kExceptionChainEnd = 0xADDEDCABu,
  // Stands for the nodes of an exception that has no data block.
  kExceptionNoData = 0xDEFACED2u
};

}  // namespace impl
}  // namespace duz

#endif
