/*
 * Defines the five trace topics as constant aggregates, registers them through the constructor of
 * a static object, and keeps the process-wide output handler. A TraceStatement decides at
 * construction whether it is active. Its destructor hands the collected text to whichever handler
 * is installed at that moment.
 */
#include "Crypto/Trace.hpp"

// Each topic starts at level Trace_Fatal, with null links and an empty tail.
#define CRYPTO_PLATFORM_TOPIC(NAME, KEY, DESCRIPTION)                                 \
  Diagnose::TraceTopic NAME = {{Diagnose::Trace_Fatal, KEY, DESCRIPTION,              \
                                Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}}

// Set at load time, without a constructor; registered at start-up.
CRYPTO_PLATFORM_TOPIC(TRACE_CRYPTO, "Crypto", "Cryptography");
CRYPTO_PLATFORM_TOPIC(TRACE_CRYPTO_SSL_PACKET, "CryptoSSLPacket", "TLS records");
CRYPTO_PLATFORM_TOPIC(TRACE_LWL, "LockwellCore", "LockwellCore library");
CRYPTO_PLATFORM_TOPIC(TRACE_AUTHENTICATION, "Authentication", "Authentication");
CRYPTO_PLATFORM_TOPIC(TRACE_AUTHENTICATION_CODEC, "AuthenticationCodec", "Authentication token codec");

namespace {

// Its constructor runs during this file's dynamic initialisation and calls init on each topic in
// order; a topic added above needs its own line here.
struct TopicRegistrator {
  TopicRegistrator() {
    TRACE_CRYPTO.m_Topic.init();
    TRACE_CRYPTO_SSL_PACKET.m_Topic.init();
    TRACE_LWL.m_Topic.init();
    TRACE_AUTHENTICATION.m_Topic.init();
    TRACE_AUTHENTICATION_CODEC.m_Topic.init();
  }
} s_topicRegistrator;

CryptoPlatform::TraceOutputHandler s_handler = nullptr;

}  // namespace

namespace CryptoPlatform {

TraceOutputHandler setTraceOutputHandler(TraceOutputHandler handler) {
  return __atomic_exchange_n(&s_handler, handler, __ATOMIC_ACQ_REL);
}

TraceStatement::TraceStatement(const Diagnose::TraceTopic& topic, Diagnose::TraceLevel level,
                               const char*, int)
    : m_Topic(topic), m_Level(level), m_Active(isActive(topic, level)) {}

// The level is not tested again here: raising a topic's level after construction does not revive
// an inactive statement. File and line are dropped by the constructor.
TraceStatement::~TraceStatement() {
  if (!m_Active) return;
  TraceOutputHandler handler = __atomic_load_n(&s_handler, __ATOMIC_ACQUIRE);
  if (handler != nullptr)
    handler(m_Topic.m_Topic.m_pTopicKey, m_Level, m_Text.c_str(), m_Text.size());
}

}  // namespace CryptoPlatform
