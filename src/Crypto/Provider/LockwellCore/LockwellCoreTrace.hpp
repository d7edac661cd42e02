// Trace statements of the code over the maker's crypto library.
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORETRACE_HPP
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORETRACE_HPP

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"

// Entry and exit of a function at Interface level on TRACE_CRYPTO, named
// `tee`; LWL_TRACE_ARG adds one line "Arg <name> = <value>" to its entry.
#define LWL_TRACE_ENTRY(tee, function) \
  Diagnose::TraceEntryExit tee(TRACE_CRYPTO, Diagnose::Trace_Interface, function, __FILE__, __LINE__)
#define LWL_TRACE_ARG(tee, name, value)                                          \
  do {                                                                           \
    if (Diagnose::TraceStream* lwlArg_ = (tee).getStream()) {                     \
      *lwlArg_ << "Arg " << name << " = " << value << '\n';                      \
      lwlArg_->flush();                                                          \
    }                                                                            \
  } while (0)

#endif
