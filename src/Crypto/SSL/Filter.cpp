/*
 * A TLS filter stream over a raw predecessor stream. It reads whole TLS records into m_Record,
 * feeds them to an Engine made from the context that the configuration keeps for the context type,
 * and writes the engine's output with sendRaw. Initiator::connect and Acceptor::accept drive the
 * handshake until Finished. On a non-blocking predecessor they return when a record is incomplete,
 * and the next call resumes from what m_Record and the engine hold. Afterwards send cuts
 * application data into records, and receive unwraps records and keeps surplus plaintext in
 * m_AppData for later reads. After shutdown every public call raises.
 */
#include "Crypto/SSL/Filter.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Trace.hpp"
#include "duz/stdexcept"
#include "duz/string"


namespace Crypto {
namespace SSL {

using Communication::Raw::Stream;

namespace {

// Trace texts for a failed record read: the prefix, then the text for a header failure and one for
// a body failure. The initiator has no body text, so a failing body read is rethrown without its
// own trace.
const Filter::ReadPlaces kInitiatorPlaces = {"Filter::Initiator::connect ",
                                             ": caught exception receiving request: ", nullptr};
const Filter::ReadPlaces kAcceptorPlaces = {"Filter::Acceptor::accept ", ": caught exception in receive I: ",
                                            ": caught exception in receive II: "};

// The error code carries text as its "ErrorText" argument; never returns.
[[noreturn]] void raiseWithText(const duz::error_code& error, const char* text) {
  duz::runtime_error e(__FILE__, __LINE__, error);
  e << duz::msgarg_text("ErrorText", text, false);
  duz::tThrow(e);
}

// An unknown type falls back to the external context, like EXTERNAL itself.
ContextHndl contextOf(Configuration& configuration, ContextType ctype) {
  switch (ctype) {
    case INTERNAL:
      return configuration.getInternalSSLContext();
    case SMART_DATA_ACCESS:
      return configuration.getSystemPKISSLContext();
    case DATABASE_REPLICATION:
      return configuration.getDatabaseReplicationSSLContext();
    case EXTERNAL:
    default:
      return configuration.getExternalSSLContext();
  }
}

}  // namespace

// ---- creation and destruction ----------------------------------------------

Filter* Filter::create(Stream* predecessor, Type type, ContextType ctype, ConfigurationHndl hConfig,
                       duz::allocator& allocator) {
  // The memory comes first and the object is placed into it. If the constructor raises, the memory
  // goes back before the exception continues. An unknown type gives null with nothing allocated.
  if (type == TypeInitiator) {
    void* p = allocator.allocate(sizeof(Initiator));
    try {
      return new (p) Initiator(predecessor, ctype, hConfig, allocator);
    } catch (...) {
      allocator.deallocate(p);
      throw;
    }
  }
  if (type == TypeAcceptor) {
    void* p = allocator.allocate(sizeof(Acceptor));
    try {
      return new (p) Acceptor(predecessor, ctype, hConfig, allocator);
    } catch (...) {
      allocator.deallocate(p);
      throw;
    }
  }
  return nullptr;
}

Filter* Filter::create(Stream* predecessor, Type type, ContextType ctype, duz::allocator& allocator) {
  return create(predecessor, type, ctype, Configuration::getConfiguration(), allocator);
}

void Filter::destroy(Filter* filter) {
  if (filter == nullptr) return;
  // The allocator reference is taken before the destructor runs, because the object's own member
  // cannot be read afterwards.
  duz::allocator& allocator = filter->m_Allocator;
  filter->~Filter();
  allocator.deallocate(filter);
}

Filter::Filter(Stream* predecessor, Type type, ContextType ctype, ConfigurationHndl hConfig,
               duz::allocator& allocator)
    : Communication::Raw::Filter(predecessor),
      m_hConfiguration(hConfig),
      m_Allocator(allocator),
      m_Type(type),
      m_Timeout(3000),
      m_ShutdownAlreadyCalled(false),
      m_HandshakeFailed(false) {
  // The configuration must be valid. The context it returns may still be empty; that only surfaces
  // in createEngine, which then raises ErrorSSLCreateEngine.
  BASIS_ASSERT(m_hConfiguration.is_valid());
  m_hContext = contextOf(*m_hConfiguration, ctype);
}

Filter::~Filter() {
  try {
    // shutdown may raise from sendRaw, and a destructor must not let that out; the close message
    // is lost then.
    shutdown();
  } catch (const duz::exception&) {
  }
  m_AppData.wipe();  // decrypted data may be secret
  m_hEngine.reset();
  m_hContext.reset();
  m_hConfiguration.reset();
}

// ---- small helpers ----------------------------------------------------------

void Filter::checkNotShutdown(const char* operation) const {
  // Called first by every public entry except shutdown and getEngine, so a closed filter never
  // touches the engine again.
  if (!m_ShutdownAlreadyCalled) return;
  duz::string text("Filter: called ", m_Allocator);
  text += operation;
  text += " after shutdown!";
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, text.c_str()));
}

bool Filter::isEstablished() {
  // False before the engine exists and after any raised handshake, which is how send and receive
  // refuse a half-made connection.
  if (!m_hEngine.is_valid() || m_HandshakeFailed) return false;
  Engine::Result status = m_hEngine->getHandshakeStatus();
  return status == Engine::NotHandshaking || status == Engine::Finished;
}

const char* Filter::contextName() const {
  return m_hContext.is_valid() ? convertContextTypeToString(m_hContext->getContextType()) : "<none>";
}

void Filter::keyStoreName(duz::string& name) const {
  name.clear();
  if (!m_hContext.is_valid()) return;
  Crypto::X509::CertificateStoreHndl store = m_hContext->getKeyStore();
  if (store.is_valid()) name = store->getName();
}

void Filter::createEngine(Engine::Type type, const char* caller) {
  // Does nothing on a resumed handshake call, so the engine and its handshake state survive a
  // would-block return.
  if (m_hEngine.is_valid()) return;
  const bool initiator = type == Engine::TypeInitiator;
  if (m_hContext.is_valid()) {
    if (initiator) DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: create SSL engine");
    m_hEngine = m_hContext->createEngine(type, m_Allocator);
  }
  // An empty context and an engine that cannot be made both end here.
  if (!m_hEngine.is_valid()) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, caller << contextName() << ": failed to create SSL engine!");
    raiseWithText(Crypto__ErrorSSLCreateEngine(), "Failed to create SSL engine!");
  }
  if (initiator)
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: Successfully created SSL engine");
}

// The description is taken first, which also empties the provider's error list. Callers reach this
// only with a valid engine.
void Filter::raiseEngineError(const duz::error_code& error, const char* caller, const char* what) {
  duz::string description(m_Allocator);
  m_hEngine->getErrorDescription(description);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, caller << contextName() << what << description);
  raiseWithText(error, description.c_str());
}

void Filter::sendPendingAlert() {
  if (!m_hEngine.is_valid() || m_Predecessor == nullptr) return;
  void* out = nullptr;
  size_t outLength = 0;
  // Nothing to send unless the engine holds bytes, such as the alert of a handshake step that
  // raised.
  if (!m_hEngine->takePendingOutput(out, outLength) || outLength == 0) return;
  try {
    int64_t time = 0;
    sendRaw(out, outLength, time);
  } catch (const duz::exception&) {
    // The peer is gone already: the handshake's own error is what counts.
  }
}

size_t Filter::deliverHeld(void* data, size_t length) {
  // Hands out held plaintext from the front. Example: with 100 bytes held and length 30, 30 bytes
  // are copied and 70 stay for the next read.
  size_t n = m_AppData.size_used() < length ? m_AppData.size_used() : length;
  if (n > 0) std::memcpy(data, m_AppData.get(), n);
  m_AppData.trimFront(n);
  return n;
}

// ---- raw bytes and records --------------------------------------------------

size_t Filter::sendRaw(const void* data, size_t length, int64_t& sendtime) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  // Returns only once every byte is out; sendtime adds up the time of each predecessor call.
  while (done < length) {
    int64_t t = 0;
    size_t n = m_Predecessor->send(p + done, length - done, t);
    sendtime += t;
    done += n;
  }
  return length;
}

size_t Filter::receiveRaw(void* data, size_t length, int64_t& receivetime, bool timeout) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    // With timeout set, each piece is waited for before it is read.
    if (timeout) m_Predecessor->waitMessage(m_Timeout);
    int64_t t = 0;
    size_t n = m_Predecessor->receive(p + done, length - done, t);
    receivetime += t;
    // A non-blocking predecessor with nothing to give ends the read early. The count so far goes
    // back, and the caller keeps those bytes.
    if (n == 0 && m_Predecessor->getMode() == Stream::ModeNonBlocking) return done;
    done += n;
  }
  return length;
}

size_t Filter::recordLength() const {
  Header header;
  // Needs at least a full header in m_Record. Example: a header length of 16384 gives Header::Size
  // + 16384.
  std::memcpy(header.getHeaderAsCharArray(), m_Record.get(), Header::Size);
  return Header::Size + header.getLength();
}

void Filter::checkRecordHeader() {
  Header header;
  std::memcpy(header.getHeaderAsCharArray(), m_Record.get(), Header::Size);
  // Runs before the body is read, so an implausible length never sizes the buffer.
  if (header.isPlausible()) return;
  char text[128];
  std::snprintf(text, sizeof text, "peer sent no TLS record (content type %u, version %u.%u, length %u)",
                unsigned(header.getContentType()), unsigned(header.getVersionMajor()),
                unsigned(header.getVersionMinor()), unsigned(header.getLength()));
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Filter " << contextName() << ": " << text);
  // During the handshake a bad record is a handshake error; on an established connection it is a
  // plain runtime_error with the same text.
  if (!isEstablished()) raiseWithText(Crypto__ErrorSSLHandshake(), text);
  duz::string message("Filter: invalid record from peer: ", m_Allocator);
  message += text;
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, message.c_str()));
}

bool Filter::receiveSSLRecord(int64_t& receivetime, bool timeout, const ReadPlaces* places,
                              bool headerOnly) {
  // Two exact reads, header then body; what has come stays in m_Record.
  for (int part = 0; part < (headerOnly ? 1 : 2); ++part) {
    // The header is checked only when the body is wanted; a headerOnly read takes the header
    // unchecked.
    if (part == 1) checkRecordHeader();
    size_t have = m_Record.size_used();
    size_t want = part == 0 ? size_t(Header::Size) : recordLength();
    // A resumed call skips the parts already held, so partial records carry over between calls.
    if (have >= want) continue;
    // Keeps the bytes already received while the buffer grows to the full record.
    m_Record.reserve_keepdata(want);
    const char* place = places == nullptr ? nullptr : part == 0 ? places->header : places->body;
    size_t got;
    try {
      got = receiveRaw(static_cast<char*>(m_Record.get_nc()) + have, want - have, receivetime, timeout);
    } catch (const duz::exception& e) {
      // places is null for reads from send and receive, which rethrow without this trace.
      if (place != nullptr) DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, places->prefix << contextName() << place << e);
      throw;
    }
    m_Record.size_used(have + got);
    if (have + got < want) return false;
  }
  return true;
}

// ---- handshakes -------------------------------------------------------------

void Filter::Initiator::connect() {
  checkNotShutdown("connect");
  try {
    handshake();
  } catch (...) {
    // Marks the filter failed so that isEstablished stays false and data calls refuse it, even if
    // the engine later reports a finished handshake.
    m_HandshakeFailed = true;
    throw;
  }
}

void Filter::Initiator::handshake() {
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Debug)) {
    duz::string name(m_Allocator);
    keyStoreName(name);
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug,
                 "ENTER Filter::Initiator::connect (SSL " << contextName() << ", keystore=" << name << ")");
  }
  createEngine(Engine::TypeInitiator, "Filter::Initiator::connect ");
  int64_t time = 0;
  // Null on the first wrap, so the engine opens the handshake without input.
  const void* serverData = nullptr;
  size_t serverLength = 0;
  for (;;) {
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: checking SSL handshake status");
    // A finished handshake makes a repeated connect return at once.
    if (m_hEngine->getHandshakeStatus() == Engine::Finished) return;
    void* clientData = nullptr;
    size_t clientLength = 0;
    Engine::Result result;
    try {
      result = m_hEngine->wrap(serverData, serverLength, clientData, clientLength);
    } catch (...) {
      // The alert the engine holds goes to the peer before the error propagates.
      sendPendingAlert();
      throw;
    }
    // The record leaves m_Record only after the engine has taken it.
    if (serverData != nullptr) consumeRecord();
    serverData = nullptr;
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                 "Filter::Initiator::connect: wrap result= " << int(result) << ", serverLength=" << serverLength
                                                             << ", clientLength=" << clientLength);
    serverLength = 0;
    // Any result other than these three is a failure. The initiator reports it as
    // ErrorSSLCreateEngine with the engine's description.
    if (result != Engine::Finished && result != Engine::NeedUnwrap && result != Engine::NeedWrap) {
      sendPendingAlert();
      raiseEngineError(Crypto__ErrorSSLCreateEngine(), "Filter::Initiator::connect ", ": failed to create SSL engine: ");
    }
    if (clientLength > 0) {
      // Also with Finished: the last flight (TLS 1.3: the client's
      // Finished) must go out before the handshake counts as done.
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: sending request [" << clientLength << "]");
      try {
        sendRaw(clientData, clientLength, time);
      } catch (const duz::exception& e) {
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error,
                     "Filter::Initiator::connect " << contextName() << ": caught exception sending request: " << e);
        throw;
      }
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: sent request, got=" << clientLength);
    }
    // Finished only after any last flight has been sent.
    if (result == Engine::Finished) return;
    // Reads with no timeout wait. False means a non-blocking predecessor ran dry; the partial
    // record stays in m_Record for the next connect.
    if (!receiveSSLRecord(time, false, &kInitiatorPlaces)) {
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::accept: return would block");
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "Filter::Initiator::connect " << contextName() << ": SSL handshake: not finished");
      return;
    }
    serverData = m_Record.get();
    serverLength = recordLength();
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Initiator::connect: received reply, got=" << serverLength);
  }
}

void Filter::Acceptor::accept(const void* data, size_t length) {
  checkNotShutdown("accept");
  try {
    handshake(data, length);
  } catch (...) {
    m_HandshakeFailed = true;
    throw;
  }
}

void Filter::Acceptor::handshake(const void* data, size_t length) {
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Debug)) {
    duz::string name(m_Allocator);
    keyStoreName(name);
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug,
                 "ENTER Filter::Acceptor::accept (SSL " << contextName() << ", keystore=" << name
                                                        << ", inputLength=" << length << ")");
  }
  // Only a newly made engine has its error stack cleared, so a resumed call keeps the errors of
  // earlier steps.
  bool created = !m_hEngine.is_valid();
  createEngine(Engine::TypeAcceptor, "Filter::Acceptor::accept ");
  if (created) m_hEngine->cleanErrorStack();
  // The caller's bytes come first; any beyond the handshake are kept for
  // receive.
  if (data != nullptr && length > 0) m_Record.append(data, length);
  int64_t time = 0;
  for (;;) {
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Acceptor::accept: checking SSL handshake status");
    if (m_hEngine->getHandshakeStatus() == Engine::Finished) return;
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Acceptor::accept: writing header");
    const size_t held = m_Record.size_used();
    if (held < Header::Size) DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Acceptor::accept: receive (I)");
    // The header alone first, waiting m_Timeout before each read. The second call checks the
    // header and fetches the body; a header already held is not read again.
    bool complete = receiveSSLRecord(time, true, &kAcceptorPlaces, true);
    if (complete) {
      const size_t bodyLength = recordLength() - Header::Size;
      if (held < Header::Size)
        DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                     "Filter::Acceptor::accept: receive (I) got=" << (Header::Size - held) << ", header.getLength()="
                                                                  << bodyLength << ", sizeof(header)=" << Header::Size);
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                   "Filter::Acceptor::accept: headerLength=" << bodyLength << ", sizeof(header)=" << Header::Size);
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                   "Filter::Acceptor::accept: creating client data, clientLength=" << recordLength());
      complete = receiveSSLRecord(time, true, &kAcceptorPlaces);
    }
    if (!complete) {
      DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Acceptor::accept: return would block (I)");
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug,
                   "Filter::Acceptor::accept " << contextName()
                                               << ": SSL handshake: not finished, length = " << m_Record.size_used());
      return;
    }
    size_t clientLength = recordLength();
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                 "Filter::Acceptor::accept: received request (II), got=" << clientLength);
    void* serverData = nullptr;
    size_t serverLength = 0;
    Engine::Result result;
    try {
      // The record is handed over in place; it leaves m_Record only after unwrap has taken it.
      result = m_hEngine->unwrap(m_Record.get(), clientLength, serverData, serverLength);
    } catch (...) {
      sendPendingAlert();
      throw;
    }
    consumeRecord();
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug,
                 "Filter::Acceptor::accept, wrap result= " << int(result) << ", serverLength=" << serverLength
                                                           << ", clientLength=" << clientLength);
    if (result != Engine::Finished && result != Engine::NeedUnwrap && result != Engine::NeedWrap) {
      sendPendingAlert();
      raiseEngineError(Crypto__ErrorSSLHandshake(), "Filter::Acceptor::accept ", ": error during SSL handshake: ");
    }
    // A reply of zero bytes sends nothing. A reply that comes with Finished, the acceptor's last
    // flight, is sent before the loop's status check returns.
    sendRaw(serverData, serverLength, time);
    DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "Filter::Acceptor::accept: sent reply, got=" << serverLength);
  }
}

// ---- application data -------------------------------------------------------

namespace {

[[noreturn]] void raiseClosed(Engine& engine, duz::allocator& allocator) {
  // The engine's description is appended when there is one, so the peer's alert text reaches the
  // caller.
  duz::string text("Filter: connection closed by peer", allocator);
  duz::string description(allocator);
  engine.getErrorDescription(description);
  if (!description.empty()) {
    text += ": ";
    text += description;
  }
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, text.c_str()));
}

}  // namespace

size_t Filter::send(const void* data, size_t length, int64_t& sendtime) {
  checkNotShutdown("send");
  sendtime = 0;
  DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "ENTER Filter::send: length=" << length);
  // Sending before the handshake is a programming error here, unlike the gathered send, which
  // returns 0.
  if (!isEstablished()) Diagnose::AssertError::triggerAssertUnreachable(__FILE__, __LINE__);
  if (length == 0) return 0;
  // Cuts the data into chunks of at most one record's payload. Example: 40000 bytes with a chunk
  // of 16384 go as 16384, 16384 and 7232.
  const size_t chunk = m_hEngine->getPacketBufferSize();
  const char* p = static_cast<const char*>(data);
  int64_t readTime = 0;
  for (size_t done = 0; done < length;) {
    size_t n = length - done < chunk ? length - done : chunk;
    void* out = nullptr;
    size_t outLength = 0;
    Engine::Result result = m_hEngine->wrap(p + done, n, out, outLength);
    while (result == Engine::NeedUnwrap) {
      // A record from the peer first; a non-blocking predecessor is waited on.
      while (!receiveSSLRecord(readTime, false)) m_Predecessor->waitMessage(m_Timeout);
      void* ignored = nullptr;
      size_t ignoredLength = 0;
      Engine::Result r = m_hEngine->unwrap(m_Record.get(), recordLength(), ignored, ignoredLength);
      consumeRecord();
      if (r == Engine::Closed) raiseClosed(*m_hEngine, m_Allocator);
      out = nullptr;
      outLength = 0;
      // The same chunk is offered again after the peer's record has been processed.
      result = m_hEngine->wrap(p + done, n, out, outLength);
    }
    if (result == Engine::Closed) raiseClosed(*m_hEngine, m_Allocator);
    sendRaw(out, outLength, sendtime);
    done += n;
  }
  return length;
}

size_t Filter::send(const Communication::Raw::IOVec* iov, size_t count, int64_t& sendtime) {
  checkNotShutdown("send");
  sendtime = 0;
  DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "ENTER Filter::send: size=" << count);
  if (!isEstablished()) return 0;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    // Adding the lengths is checked against size_t overflow before the sum is used.
    if (iov[i].iov_len > size_t(-1) - total)
      duz::tThrow(duz::length_error(__FILE__, __LINE__, "Filter: gathered length too large"));
    total += iov[i].iov_len;
  }
  if (total == 0) return 0;
  // Everything is copied into one buffer, so records can span the boundaries between the caller's
  // pieces.
  Crypto::Buffer all(total);
  for (size_t i = 0; i < count; ++i)
    if (iov[i].iov_len > 0) all.append(iov[i].iov_base, iov[i].iov_len);
  return send(all.get(), all.size_used(), sendtime);
}

size_t Filter::receive(void* data, size_t length, int64_t& receivetime) {
  checkNotShutdown("receive");
  receivetime = 0;
  DIAGNOSE_TRACE(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, "ENTER Filter::receive: appLength=" << length);
  if (!isEstablished()) return 0;
  // Held plaintext is delivered first, without reading from the predecessor.
  if (m_AppData.size_used() > 0) return deliverHeld(data, length);
  void* out = nullptr;
  size_t outLength = 0;
  for (;;) {
    // A non-blocking predecessor without a complete record gives 0, and the partial record is
    // kept.
    if (!receiveSSLRecord(receivetime, false)) return 0;
    out = nullptr;
    outLength = 0;
    Engine::Result result = m_hEngine->unwrap(m_Record.get(), recordLength(), out, outLength);
    consumeRecord();
    if (result == Engine::NeedUnwrap) continue;
    // The engine has bytes for the peer, such as a handshake reply; they go out and reading goes
    // on.
    if (result == Engine::NeedWrap) {
      int64_t sendtime = 0;
      sendRaw(out, outLength, sendtime);
      continue;
    }
    if (result == Engine::Closed) raiseClosed(*m_hEngine, m_Allocator);
    // Ok and any other result end the loop; the output is delivered as it stands.
    break;
  }
  size_t n = outLength < length ? outLength : length;
  if (n > 0) std::memcpy(data, out, n);
  // Surplus plaintext is kept. Example: 1000 bytes out with length 300 returns 300 and holds 700.
  if (outLength > n) {
    // A larger block replaces the old one, which goes back wiped.
    m_AppData.wipe();
    m_AppData.assign(static_cast<const char*>(out) + n, outLength - n);
  }
  return n;
}

size_t Filter::receive(void* data, size_t length, Mode mode, int64_t& receivetime) {
  // Non-blocking mode only serves plaintext already held and never reads the predecessor.
  if (mode == ModeBlocking) return receive(data, length, receivetime);
  checkNotShutdown("receive");
  receivetime = 0;
  if (!isEstablished() || m_AppData.size_used() == 0) return 0;
  return deliverHeld(data, length);
}

void Filter::waitMessage(unsigned long timeout) const {
  checkNotShutdown("waitMessage");
  if (m_AppData.size_used() > 0) return;
  // The header size is checked first because recordLength reads the header. A complete record or
  // held plaintext means there is no need to wait on the predecessor.
  if (m_Record.size_used() >= Header::Size && m_Record.size_used() >= recordLength()) return;
  m_Predecessor->waitMessage(timeout);
}

void Filter::shutdown() {
  if (m_ShutdownAlreadyCalled) return;
  // Set before anything is sent, so a send that raises is not repeated by the destructor.
  m_ShutdownAlreadyCalled = true;
  // Without an engine there is no close message to send.
  if (!m_hEngine.is_valid()) return;
  void* out = nullptr;
  size_t outLength = 0;
  m_hEngine->shutdown(out, outLength);
  if (m_Predecessor == nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Stream already destroyed, not able to sent SSL shutdown");
    return;
  }
  int64_t sendtime = 0;
  sendRaw(out, outLength, sendtime);
}

// A new reference to the engine; empty until a handshake call has made one.
EngineHndl Filter::getEngine() { return m_hEngine; }

}  // namespace SSL
}  // namespace Crypto
