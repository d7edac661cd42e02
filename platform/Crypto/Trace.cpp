#include "Crypto/Trace.hpp"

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

struct TopicRegistrator {
  TopicRegistrator() {
    TRACE_CRYPTO.m_Topic.init();
    TRACE_CRYPTO_SSL_PACKET.m_Topic.init();
    TRACE_LWL.m_Topic.init();
    TRACE_AUTHENTICATION.m_Topic.init();
    TRACE_AUTHENTICATION_CODEC.m_Topic.init();
  }
} s_topicRegistrator;

}  // namespace
