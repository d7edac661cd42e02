// The trace topics of the authentication: TRACE_AUTHENTICATION for every
// authentication statement, TRACE_AUTHENTICATION_CODEC for the token codec's
// detailed ones. The rest of the client library defines all its topics in
// one place, beside the cryptography's (platform/Crypto/Trace.cpp).
#ifndef PLATFORM_AUTHENTICATION_TRACE_HPP
#define PLATFORM_AUTHENTICATION_TRACE_HPP

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"

#endif
