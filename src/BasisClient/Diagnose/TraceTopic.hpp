// Trace levels as text, and the process-wide default level fixed at start-up
// from the environment. The level functions themselves are members of
// Diagnose::TraceTopic (DiagTopic.hpp).
#ifndef BASISCLIENT_DIAGNOSE_TRACETOPIC_HPP
#define BASISCLIENT_DIAGNOSE_TRACETOPIC_HPP

#include <cstdint>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "duz/iosfwd"

namespace Diagnose {
namespace impl {

// The level that KRO_BOOT_TRACE_LEVEL names (a name or abbreviation that
// isValidTraceLevelString accepts; the empty value gives Trace_Default), or
// fallback when the variable is unset or names no level. Reads the
// variable on every call; DiagTopic::getDefaultTraceLevel() calls it once
// per process with Trace_Error.
int8_t getStartUpTraceLevelFromEnv(TraceLevel fallback);

}  // namespace impl
}  // namespace Diagnose

namespace duz {
// Writes levelToString(level): "Invalid Level" for an unknown value.
ostream& operator<<(ostream& os, Diagnose::TraceLevel level);
}  // namespace duz

#endif
