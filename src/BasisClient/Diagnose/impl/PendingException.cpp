// The pending exceptions of the calling thread as text.
#include "BasisClient/Diagnose/PendingException.hpp"

#include "duz/exception"
#include "duz/ostream"

namespace Diagnose {

// False is returned, with nothing written, only when no exception is registered and none is
// uncaught; otherwise the header comes first.
bool PendingException::dumpPendingException(duz::ostream& stream, const char* header) {
  const duz::exception* first = duz::exception::get_first_registered();
  if (first == nullptr && !duz::uncaught_exception()) return false;
  if (header != nullptr) stream << header << duz::endl;
  if (first != nullptr) {
    stream << *first;
    return true;
  }
  // Uncaught but none registered: two fixed lines take the place of the exception.
  stream << "Unknown pending exception" << duz::endl
         << "Throw location of the exception unknown" << duz::endl;
  return true;
}

}  // namespace Diagnose
