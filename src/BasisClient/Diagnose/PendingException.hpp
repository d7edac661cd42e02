// The exceptions pending on the calling thread, as text.
#ifndef BASISCLIENT_DIAGNOSE_PENDINGEXCEPTION_HPP
#define BASISCLIENT_DIAGNOSE_PENDINGEXCEPTION_HPP

#include "duz/iosfwd"

namespace Diagnose {

class PendingException {
 public:
  // Nothing and false when no exception is registered and none is being
  // unwound. Otherwise the header line (when given), then the most recently
  // registered exception, or, when none is registered, the lines "Unknown
  // pending exception" and "Throw location of the exception unknown";
  // true.
  static bool dumpPendingException(duz::ostream& stream, const char* header);
};

}  // namespace Diagnose

#endif
