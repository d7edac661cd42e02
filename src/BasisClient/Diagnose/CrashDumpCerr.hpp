// A stream on the standard error descriptor, built on the stack wherever
// the crash path writes there.
#ifndef BASISCLIENT_DIAGNOSE_CRASHDUMPCERR_HPP
#define BASISCLIENT_DIAGNOSE_CRASHDUMPCERR_HPP

#include "duz/ostream"
#include "duz/std_streambuf"

namespace Diagnose {

class CrashDumpCerr {
 public:
  CrashDumpCerr() : m_cerrBuf(duz::std_streambuf::std_err), m_cerr(&m_cerrBuf) {}
  CrashDumpCerr(const CrashDumpCerr&) = delete;
  CrashDumpCerr& operator=(const CrashDumpCerr&) = delete;
  duz::ostream& cErr() { return m_cerr; }

 private:
  duz::std_streambuf m_cerrBuf;
  duz::ostream m_cerr;
};

}  // namespace Diagnose

#endif
