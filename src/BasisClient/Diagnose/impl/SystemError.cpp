// System error texts and the sysrc/sysmsg message arguments.
#include "BasisClient/Diagnose/SystemError.hpp"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "duz/ostream"

namespace Diagnose {

SysRC getSystemError() { return errno; }

void getSystemErrorMessage(SysRC rc, char* buffer, size_t bufferSize) {
  if (bufferSize == 0) return;
  if (rc == 0) {
    ::strncpy(buffer, "[no error]", bufferSize);
  } else {
    // glibc's text is taken whole, so that an unknown number is recognised
    // by its "Unknown error " text also when the caller's buffer is shorter.
    char full[256];
    const char* text = ::strerror_r(rc, full, sizeof full);
    if (text == nullptr || ::strncmp(text, "Unknown error ", 14) == 0)
      ::snprintf(buffer, bufferSize, "[unknown error code %d]", rc);
    else
      ::strncpy(buffer, text, bufferSize);
  }
  buffer[bufferSize - 1] = '\0';
}

}  // namespace Diagnose

namespace duz {

exception& operator<<(exception& e, const msgarg_sysrc& rc) {
  char text[256];
  Diagnose::getSystemErrorMessage(rc.getRC(), text, sizeof text);
  return e << message_argument<long long>("sysrc", rc.getRC())
           << msgarg_text("sysmsg", text, false);
}

ostream& operator<<(ostream& os, const msgarg_sysrc& rc) {
  char text[256];
  Diagnose::getSystemErrorMessage(rc.getRC(), text, sizeof text);
  return os << rc.getRC() << " (" << text << ")";
}

}  // namespace duz
