// The trace topics of the cryptography and the authentication, which the
// rest of the client library defines. Statements on them are written with
// the runtime's Diagnose::TraceStream, opened only when the topic's level is
// at least the statement's.
#ifndef PLATFORM_CRYPTO_TRACE_HPP
#define PLATFORM_CRYPTO_TRACE_HPP

#include "BasisClient/Diagnose/DiagTopic.hpp"

extern Diagnose::TraceTopic TRACE_CRYPTO;
extern Diagnose::TraceTopic TRACE_CRYPTO_SSL_PACKET;
extern Diagnose::TraceTopic TRACE_LWL;
extern Diagnose::TraceTopic TRACE_AUTHENTICATION;
extern Diagnose::TraceTopic TRACE_AUTHENTICATION_CODEC;

#endif
