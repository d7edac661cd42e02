// Operating-system error numbers as text and as message arguments.
//
// An exception that reports a failed system call carries the number as the
// argument "sysrc" and its text as "sysmsg"; the runtime's error texts
// (Diagnose/RuntimeErrors.hpp) refer to them as $sysrc$ and $sysmsg$.
#ifndef BASISCLIENT_DIAGNOSE_SYSTEMERROR_HPP
#define BASISCLIENT_DIAGNOSE_SYSTEMERROR_HPP

#include <errno.h>

#include <cstddef>

#include "duz/exception"
#include "duz/iosfwd"

typedef int SysRC;

namespace Diagnose {

typedef ::SysRC SysRC;
// Result codes that callers compare with by name.
enum : SysRC { SYSRC_OK = 0, SYSRC_PATH_NOT_FOUND = ENOENT, SYSRC_ALREADY_EXISTS = EEXIST };

// The calling thread's errno.
SysRC getSystemError();

// The text of rc in buffer, always terminated within bufferSize bytes
// (nothing is written for a size of 0): "[no error]" for 0, "[unknown error
// code N]" for numbers glibc does not know, else glibc's text, cut to fit.
void getSystemErrorMessage(SysRC rc, char* buffer, size_t bufferSize);

}  // namespace Diagnose

namespace duz {

// A message argument holding a system error number.
class msgarg_sysrc {
 public:
  explicit msgarg_sysrc(SysRC rc) : m_RC(rc) {}
  SysRC getRC() const { return m_RC; }

 private:
  SysRC m_RC;
};

// Appends "sysrc" (the number, signed 64-bit) and "sysmsg" (its text, at
// most 255 characters), in this order.
exception& operator<<(exception& e, const msgarg_sysrc& rc);
// The number, a blank and the text in parentheses: "2 (No such file or directory)".
ostream& operator<<(ostream& os, const msgarg_sysrc& rc);

}  // namespace duz

#endif
