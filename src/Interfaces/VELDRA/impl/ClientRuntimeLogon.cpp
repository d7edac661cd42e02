// The client runtime's logon: AUTHENTICATE exchanges driven by the
// authentication manager's initiator until it reaches its final step, then
// one CONNECT request with the last token, the connect options and the
// client identifier.
//
// authenticate runs these steps, each of which goes on or raises:
//   packetCapacity     the caller's packet buffer and its capacity
//   prepareInitiator   the session's user name; the initiator with the
//                      logon name, the policy and the plain verifier
//   Logon              the logon's deadline starts
//     authenticateRounds   AUTHENTICATE exchanges
//     connect              the CONNECT exchange
//     takeServerCookie     the server's cookie after an external method
// A step raises a duz::exception, which becomes the error record through
// setRuntimeError, or LogonFailed when the record is filled already (code
// -1 with the logon's or the initiator's text, or the communication error
// that request or receive recorded). A reply with the server's error ends
// the exchanges early: the caller reads it. A thread cancel acts only while
// the logon waits for the server (a System::UX::CancelHold whose waits,
// the socket's, may act); one that comes between those waits acts at the
// next, or after the logon.
//
// Buffers: requests are built in the caller's packet buffer, or in a larger
// reply buffer that the receive handed out; a reply that comes in a new
// buffer replaces the previous new one, which is freed at once. The buffer
// of the last reply goes to the caller through reply; on failure the new
// buffer still held is freed. The converted password and the cookie
// verifier are zeroed before they are freed. The authentication part of a
// request (the cookie, the client proof) is zeroed in the request buffer
// once the request is sent, before a reply may come into that buffer, or
// when the logon ends without sending it; the packet trace has its copy
// already.
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/OwnedBuffer.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"
#include "BasisClient/Diagnose/Raise.hpp"
#include "BasisClient/StopWatch.hpp"
#include "BasisClient/System/Environment.hpp"
#include "BasisClient/System/UX.hpp"
#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/ConnectProperties.hpp"
#include "Interfaces/VELDRA/impl/BuildInfo.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/TracePacket.hpp"
#include "duz/exception"
#include "flat/clibcall.h"

namespace VELDRA {

// The wire protocol's classes by their full names: RequestPacket,
// ReplyPacket and ReplySegment are also classes of this namespace.
namespace Protocol = Communication::Protocol;
typedef Authentication::Manager Manager;

namespace {

const Protocol::DataTypeCodeSet makeColumnarSet() {
  Protocol::DataTypeCodeSet set;
  const Protocol::DataTypeCodeEnum codes[] = {
      Protocol::TypeCode_SMALLINT,    Protocol::TypeCode_INT,       Protocol::TypeCode_DECIMAL,
      Protocol::TypeCode_REAL,        Protocol::TypeCode_DOUBLE,    Protocol::TypeCode_CHAR,
      Protocol::TypeCode_VARCHAR1,    Protocol::TypeCode_NCHAR,     Protocol::TypeCode_NVARCHAR,
      Protocol::TypeCode_BINARY,      Protocol::TypeCode_VARBINARY, Protocol::TypeCode_STRING,
      Protocol::TypeCode_NSTRING,     Protocol::TypeCode_BSTRING,   Protocol::TypeCode_VARCHAR2,
      Protocol::TypeCode_MERUSTRUCT,  Protocol::TypeCode_SHORTTEXT, Protocol::TypeCode_LONGDATE,
      Protocol::TypeCode_ST_GEOMETRY, Protocol::TypeCode_ST_POINT};
  for (Protocol::DataTypeCodeEnum code : codes) set.insert(code);
  return set;
}

const Protocol::DataTypeCodeSet makeRowSlotImageSet() {
  Protocol::DataTypeCodeSet set;
  const Protocol::DataTypeCodeEnum codes[] = {
      Protocol::TypeCode_SMALLINT, Protocol::TypeCode_INT,       Protocol::TypeCode_DECIMAL,
      Protocol::TypeCode_REAL,     Protocol::TypeCode_DOUBLE,    Protocol::TypeCode_VARCHAR1,
      Protocol::TypeCode_NVARCHAR, Protocol::TypeCode_VARBINARY, Protocol::TypeCode_STRING,
      Protocol::TypeCode_NSTRING,  Protocol::TypeCode_BSTRING,   Protocol::TypeCode_VARCHAR2,
      Protocol::TypeCode_LONGDATE};
  for (Protocol::DataTypeCodeEnum code : codes) set.insert(code);
  return set;
}

// The connect options part with the count rule of an option part exposed:
// an option whose writes all succeed is counted, one that fails leaves the
// part as it was.
class ConnectOptionsWriter : public Protocol::ConnectOptionsPart {
 public:
  explicit ConnectOptionsWriter(const Protocol::Part& part) : Protocol::ConnectOptionsPart(part) {}
  template <class Write>
  Protocol::PI_Retcode addCounted(Write write) {
    if (!isValid()) return Protocol::PI_BUFFER_FULL;
    const int32_t count = getArgumentCount();
    const uint32_t length = getLength();
    const Protocol::PI_Retcode rc = write();
    if (rc != Protocol::PI_OK) {
      SetArgumentCount(count);
      if (getLength() > length) ShrinkLength(getLength() - length);
      return rc;
    }
    AddArgument();
    return Protocol::PI_OK;
  }
  void boolean(Protocol::ConnectOptionsEnum option, bool value) {
    addCounted([&] { return addBoolOption(option, value); });
  }
  void integer(Protocol::ConnectOptionsEnum option, int32_t value) {
    addCounted([&] { return addIntOption(option, value); });
  }
  bool integerWritten(Protocol::ConnectOptionsEnum option, int32_t value) {
    return addCounted([&] { return addIntOption(option, value); }) == Protocol::PI_OK;
  }
  void string(Protocol::ConnectOptionsEnum option, const char* text, size_t length) {
    addCounted([&] { return length > 0x7FFF ? Protocol::PI_NOT_OK : addStringOption(option, text, int32_t(length)); });
  }
};

// The password entry of the effective user, looked up with getpwuid_r into
// a buffer of its own: getpwuid's one static entry races with other
// threads' logons, and its lock, when another thread holds it as the
// process forks, stays held in the child for good. The name service's
// own locks are the C library's: clib_getpwuid_r (flat/clibcall.h).
class EffectiveUserEntry {
 public:
  EffectiveUserEntry() : m_allocator(clientlib_allocator()), m_buffer(nullptr), m_found(nullptr) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? size_t(hint) : kStartSize;
    for (;;) {
      m_buffer = static_cast<char*>(m_allocator.allocateNoThrow(size));
      if (m_buffer == nullptr) return;
      errno = 0;
      const int rc = clib_getpwuid_r(geteuid(), &m_entry, m_buffer, size, &m_found);
      if (rc != ERANGE || size >= kLargestSize) {
        if (rc != 0) m_found = nullptr;
        return;
      }
      m_allocator.deallocate(m_buffer);
      m_buffer = nullptr;
      size *= 2;
    }
  }
  ~EffectiveUserEntry() {
    if (m_buffer != nullptr) m_allocator.deallocate(m_buffer);
  }
  EffectiveUserEntry(const EffectiveUserEntry&) = delete;
  EffectiveUserEntry& operator=(const EffectiveUserEntry&) = delete;

  // Null when there is no entry or it has no name.
  const char* loginName() const { return m_found != nullptr ? m_found->pw_name : nullptr; }

 private:
  // The buffer without a hint from the system, and the most it grows to.
  enum : size_t { kStartSize = 1024, kLargestSize = 1048576 };

  duz::allocator& m_allocator;
  char* m_buffer;
  struct passwd m_entry;
  struct passwd* m_found;
};

using Diagnose::raise;

// Ends a logon whose error record is filled already (see the top).
struct LogonFailed {};

const char kLogonFailed[] = "Logon failed: the authentication method ended the exchange";

// Fills the record with code -1 and text (kLogonFailed for an empty one)
// and ends the logon.
[[noreturn]] void fail(Runtime::Error& error, const char* text) {
  error.setError(-1, text[0] != '\0' ? text : kLogonFailed);
  throw LogonFailed();
}

// The bytes of a text given with a length in bytes or VELDRA_NTS (up to the
// terminator of its encoding); 0 for null.
size_t textBytes(const char* text, VELDRA_Length length, VELDRA_StringEncoding encoding) {
  if (text == nullptr) return 0;
  if (length >= 0) return size_t(length);
  if (length != VELDRA_NTS) return 0;
  const size_t width = size_t(EncodedString::terminatorWidth(encoding));
  size_t n = 0;
  for (;;) {
    size_t zero = 0;
    while (zero < width && text[n + zero] == 0) ++zero;
    if (zero == width) return n;
    n += width;
  }
}

// text converted into target in buffer, zeroed before it is filled;
// false when it does not convert. The allocator's exception passes on.
bool convertInto(Authentication::OwnedBuffer& buffer, duz::allocator& allocator, VELDRA_StringEncoding target,
                 const char* text, VELDRA_Length length, VELDRA_StringEncoding encoding) {
  const size_t bytes = textBytes(text, length, encoding);
  // Every encoding takes at most three bytes in UTF-8 or CESU-8 for each
  // byte of its own, with room for the terminator.
  Authentication::Length room = 0;
  if (bytes > (SIZE_MAX - 8) / 3 || !Authentication::toLength(bytes * 3 + 8, room)) return false;
  buffer.adopt(allocator.allocate(room), room);
  std::memset(buffer.data(), 0, room);
  buffer.setLength(0);
  if (bytes == 0) return true;
  size_t written = 0;
  const support::UC::ConversionResult rc =
      support::UC::convertString(make_char_encoding(target), buffer.data(), room, &written, false,
                                 make_char_encoding(encoding), text, bytes, nullptr);
  if (rc != duz::UC::Success) return false;
  buffer.setLength(Authentication::Length(written));
  return true;
}

duz::ostream* packetTrace(Runtime::TraceContext* trace) {
  return trace != nullptr ? trace->getTraceStream(4) : nullptr;
}

// The capacity of the caller's packet buffer: its header's m_VarpartSize
// is the room behind the header.
size_t packetCapacity(void* packet) {
  if (packet == nullptr) raise(ERR_VELDRA_PROTOCOL_ERROR);
  const Protocol::Packet header(packet, Protocol::Layout::kPacketHeaderSize);
  const uint64_t capacity = uint64_t(header.getVarpartSize()) + Protocol::Layout::kPacketHeaderSize;
  if (capacity > Protocol::PACKETLENGTH_MAX) raise(ERR_VELDRA_PROTOCOL_ERROR);
  return size_t(capacity);
}

// The buffers of one logon: the caller's and at most one of our own.
struct LogonBuffers {
  LogonBuffers(void* packet, size_t capacity, duz::allocator& allocator)
      : caller(packet), callerCapacity(capacity), own(nullptr), ownSize(0), allocator(allocator) {}
  ~LogonBuffers() {
    if (own != nullptr) allocator.deallocate(own);
  }
  // Where the next request is built: our buffer when it is at least as
  // large as the caller's.
  void* requestBuffer() const { return own != nullptr && ownSize >= callerCapacity ? own : caller; }
  size_t requestCapacity() const { return requestBuffer() == caller ? callerCapacity : ownSize; }
  // A reply arrived in buffer (received bytes); a new one replaces ours.
  void received(void* buffer, size_t length) {
    if (buffer == caller || buffer == own) return;
    if (own != nullptr) allocator.deallocate(own);
    own = buffer;
    ownSize = length;
  }
  // The reply buffer goes to the caller: it is no longer ours to free.
  void* handOut(void* buffer) {
    if (buffer == own) own = nullptr;
    return buffer;
  }

  void* caller;
  size_t callerCapacity;
  void* own;
  size_t ownSize;
  duz::allocator& allocator;
};

// The data of the authentication part of the request being built, zeroed
// by wipe or at the latest when the holder ends; the holder must end
// before the buffer is freed or given to a reply.
class TokenInRequest {
 public:
  TokenInRequest() = default;
  ~TokenInRequest() { wipe(); }
  TokenInRequest(const TokenInRequest&) = delete;
  TokenInRequest& operator=(const TokenInRequest&) = delete;

  void hold(const Protocol::Part& authentication) {
    wipe();
    m_data = authentication.getReadData();
    m_length = m_data != nullptr ? authentication.getLength() : 0;
  }
  void wipe() {
    if (m_data != nullptr) explicit_bzero(m_data, m_length);
    m_data = nullptr;
    m_length = 0;
  }

 private:
  unsigned char* m_data = nullptr;
  size_t m_length = 0;
};

// What authenticate was given to log on with.
struct Credentials {
  const char* user;
  VELDRA_Length userLength;
  VELDRA_StringEncoding userEncoding;
  const char* password;
  VELDRA_Length passwordLength;
  VELDRA_StringEncoding passwordEncoding;
  const char* cookie;
  VELDRA_Length cookieLength;
};

// The session's user name, then the initiator of the logon with the logon
// name in CESU-8, the policy and the plain verifier: the password in UTF-8,
// or with a cookie the cookie's bytes directly followed by the client
// identifier, which is built here into clientid. The converted texts are
// wiped before they are freed.
duz::smart_ptr<Manager::Initiator> prepareInitiator(ClientRuntime& runtime, ClientCommunication& communication,
                                                    const Credentials& credentials, duz::string& clientid,
                                                    duz::allocator& allocator, Runtime::Error& error) {
  communication.setUserName(credentials.user, credentials.userLength, credentials.userEncoding);
  Authentication::OwnedBuffer logonName(allocator);
  Authentication::OwnedBuffer verifier(allocator);
  if (!convertInto(logonName, allocator, VELDRA_StringEncodingType::CESU8, credentials.user, credentials.userLength,
                   credentials.userEncoding))
    fail(error, "Logon failed: the user name cannot be converted to CESU-8");
  const bool withCookie = credentials.cookieLength != 0;
  if (!withCookie && !convertInto(verifier, allocator, VELDRA_StringEncodingType::UTF8, credentials.password,
                                  credentials.passwordLength, credentials.passwordEncoding))
    fail(error, "Logon failed: the password cannot be converted to UTF-8");

  struct utsname node;
  if (uname(&node) != 0) node.nodename[0] = '\0';
  runtime.getClientId(node.nodename, VELDRA_Length(std::strlen(node.nodename)), VELDRA_StringEncodingType::Ascii,
                      clientid);

  duz::smart_ptr<Manager::Initiator> initiator = Manager::createInitiatorSmartPtr(allocator);
  if (initiator.get() == nullptr) fail(error, "Logon failed: no memory for the authentication manager");
  initiator->setLogonName(logonName.data(), logonName.length());
  logonName.release();

  if (withCookie) {
    initiator->setPolicy(Manager::PolicySessionCookie);
    initiator->initialize(false);
    const size_t cookieBytes = credentials.cookieLength > 0 ? size_t(credentials.cookieLength) : 0;
    const size_t plainBytes = cookieBytes + clientid.size();
    verifier.adopt(allocator.allocate(plainBytes + 1), Authentication::Length(plainBytes + 1));
    unsigned char* plain = verifier.data();
    std::memset(plain, 0, plainBytes + 1);
    if (cookieBytes != 0) std::memcpy(plain, credentials.cookie, cookieBytes);
    std::memcpy(plain + cookieBytes, clientid.data(), clientid.size());
    verifier.setLength(Authentication::Length(plainBytes));
  } else {
    initiator->setPolicy(Manager::PolicyDefault);
    initiator->initialize(verifier.length() != 0);
  }
  initiator->setPlainVerifier(verifier.data(), verifier.length());
  verifier.release();
  return initiator;
}

// The methods after which the server's session cookie is taken: those that
// log on through a party outside the server (SAML, GSS, QORLogon).
bool takesServerCookie(const Manager::Initiator& initiator) { return initiator.actualMethodIsExternal(); }

// The exchanges of one logon with the server, from the moment its deadline
// starts (see the top for the steps and how they fail).
class Logon {
 public:
  Logon(ClientRuntime& runtime, const Runtime::Session& session, ClientCommunication& communication,
        Manager::Initiator& initiator, const duz::string& clientid, LogonBuffers& buffers, uint32_t timeout,
        Runtime::TraceContext* trace, Runtime::Error& error)
      : m_runtime(runtime),
        m_session(session),
        m_communication(communication),
        m_initiator(initiator),
        m_clientid(clientid),
        m_buffers(buffers),
        m_error(error),
        m_deadline(timeout),
        m_trace(packetTrace(trace)) {}

  // AUTHENTICATE exchanges while the initiator continues. True when the
  // server answered one with its error.
  bool authenticateRounds();
  // The CONNECT exchange with the last token. True when the server answered
  // with its error instead of its last token.
  bool connect();
  // After an external method, the server's session cookie into cookie (32
  // bytes) and the logon name the method learned as the session's user
  // name.
  void takeServerCookie(char* cookie);
  // The buffer of the last reply.
  void* lastReply() const { return m_reply; }

 private:
  // An empty request with the session id learned so far.
  Protocol::RequestPacket newRequest();
  // The initiator's first token.
  void evaluateFirst();
  // The authentication part with the current token, when the initiator
  // continues.
  void addToken(Protocol::RequestSegment& segment);
  // The request goes out, its token is wiped, the reply comes back
  // (perhaps in a new buffer) and is checked: its first segment.
  Protocol::ReplySegment exchange(Protocol::RequestPacket& request);
  // The server's token of an AUTHENTICATE reply.
  void evaluateRound(const Protocol::Part& answer);
  // Fills the record with the initiator's error texts and ends the logon.
  [[noreturn]] void failWithInitiatorError();
  // Raises "Connect timeout" once the logon's deadline has passed.
  void checkDeadline() const {
    if (m_deadline.expired()) raise(ERR_VELDRA_CONNECT_TIMEOUT);
  }

  ClientRuntime& m_runtime;
  const Runtime::Session& m_session;
  ClientCommunication& m_communication;
  Manager::Initiator& m_initiator;
  const duz::string& m_clientid;
  LogonBuffers& m_buffers;
  Runtime::Error& m_error;
  // 0 and NO_TIMEOUT: none (the runtime's and the stopwatch's value agree).
  const support::StopWatch m_deadline;
  duz::ostream* const m_trace;
  uint64_t m_sessionID = 0;
  // The previous exchange's times, for the profile of the next request.
  int64_t m_sendtime = -1;
  int64_t m_receivetime = -1;
  Manager::Status m_status = Manager::StatusInitial;
  // The initiator's current token (it points into the initiator).
  void* m_token = nullptr;
  size_t m_tokenLength = 0;
  void* m_reply = nullptr;
  // Declared last: wiped before anything else of the logon ends.
  TokenInRequest m_tokenInRequest;
};

// Raises "Protocol error, invalid authentication packet" for an
// authentication part of the server without data.
void requireData(const Protocol::Part& answer) {
  if (answer.getReadData() == nullptr || answer.getLength() == 0) raise(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION);
}

Protocol::RequestPacket Logon::newRequest() {
  Protocol::RequestPacket request(m_buffers.requestBuffer(), m_buffers.requestCapacity());
  request.setEndianness(Protocol::Endianness_LittleEndian);
  request.setSessionID(m_sessionID);
  request.setPacketCount(0);
  return request;
}

void Logon::evaluateFirst() {
  // A failure that claims to continue has no token to send.
  if (!m_initiator.evaluate(nullptr, 0, m_token, m_tokenLength, m_status) && m_status == Manager::StatusContinue)
    m_status = Manager::StatusError;
}

void Logon::addToken(Protocol::RequestSegment& segment) {
  Protocol::Part authentication = segment.AddPart(Protocol::PartKind_Authentication);
  switch (m_status) {
    case Manager::StatusContinue: break;
    case Manager::StatusInitial: raise(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION);
    case Manager::StatusVerifierRequest: raise(ERR_VELDRA_LOGON_CREDENTIAL_MISSING);
    case Manager::StatusError: failWithInitiatorError();
    default: fail(m_error, kLogonFailed);
  }
  authentication.AddArgument(m_token, uint32_t(m_tokenLength));
  m_tokenInRequest.hold(authentication);
  segment.ClosePart(authentication);
  if (!segment.isValid() || !authentication.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);
}

Protocol::ReplySegment Logon::exchange(Protocol::RequestPacket& request) {
  request.storeProfile(m_sendtime, m_receivetime);
  if (m_trace != nullptr) *m_trace << request;
  const void* data = request.getBuffer();
  const size_t size = size_t(request.getVarpartLength()) + Protocol::Layout::kPacketHeaderSize;
  const bool sent = m_runtime.request(m_session, &data, &size, 1, m_deadline, m_sendtime, m_error);
  // The reply may come into this buffer: the token goes first, whether it
  // went out or not.
  m_tokenInRequest.wipe();
  if (!sent) throw LogonFailed();
  checkDeadline();
  void* buffer = request.getBuffer();
  size_t length = request.getBufferLength();
  if (!m_runtime.receive(m_session, &buffer, length, m_buffers.allocator, m_deadline, m_receivetime, m_error))
    throw LogonFailed();
  m_buffers.received(buffer, length);
  checkDeadline();
  Protocol::ReplyPacket reply(buffer, length, Protocol::Endianness_LittleEndian);
  if (!reply.validate(length)) raise(ERR_VELDRA_PROTOCOL_ERROR);
  if (m_trace != nullptr) *m_trace << reply;
  if (m_sessionID == 0) m_sessionID = reply.getSessionID();
  m_reply = buffer;
  return reply.GetFirstSegment();
}

void Logon::evaluateRound(const Protocol::Part& answer) {
  requireData(answer);
  if (!m_initiator.evaluate(answer.getReadData(), answer.getLength(), m_token, m_tokenLength, m_status))
    failWithInitiatorError();
  switch (m_status) {
    case Manager::StatusVerifierRequest: raise(ERR_VELDRA_LOGON_CREDENTIAL_MISSING);
    case Manager::StatusContinue:
    case Manager::StatusFinal: return;
    default: failWithInitiatorError();
  }
}

void Logon::failWithInitiatorError() {
  duz::string text(m_buffers.allocator);
  m_initiator.getError(text);
  fail(m_error, text.c_str());
}

bool Logon::authenticateRounds() {
  while (m_status == Manager::StatusInitial || m_status == Manager::StatusContinue) {
    checkDeadline();
    Protocol::RequestPacket request = newRequest();
    Protocol::RequestSegment segment = request.addSegment(Protocol::MessageType_Authenticate);
    Protocol::ClientContextPart context(segment.AddPart(Protocol::PartKind_ClientContext));
    const char* program = System::Environment::getExecutable(false);
    context.addClientContext(BuildInfo::SIMPLE_VERSION, "ODBC", program != nullptr ? program : "");
    segment.ClosePart(context);
    if (m_status == Manager::StatusInitial) evaluateFirst();
    addToken(segment);

    const Protocol::ReplySegment first = exchange(request);
    if (first.FindPart(Protocol::PartKind_Error).isValid()) return true;
    const Protocol::Part answer = first.FindPart(Protocol::PartKind_Authentication);
    if (!answer.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);
    evaluateRound(answer);
  }
  return false;
}

bool Logon::connect() {
  checkDeadline();
  Protocol::RequestPacket request = newRequest();
  Protocol::RequestSegment segment = request.addSegment(Protocol::MessageType_Connect);
  Protocol::Part context = segment.AddPart(Protocol::PartKind_ClientContext);
  segment.ClosePart(context);
  Protocol::Part authentication = segment.AddPart(Protocol::PartKind_Authentication);
  authentication.AddArgument(m_token, uint32_t(m_tokenLength));
  m_tokenInRequest.hold(authentication);
  segment.ClosePart(authentication);
  Protocol::Part options = segment.AddPart(Protocol::PartKind_ConnectOptions);
  ClientRuntime::setConnectOptions(m_session, options);
  segment.ClosePart(options);
  Protocol::Part client = segment.AddPart(Protocol::PartKind_ClientID);
  client.AddArgument(m_clientid.data(), uint32_t(m_clientid.size()));
  segment.ClosePart(client);
  if (!segment.isValid() || !client.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);

  const Protocol::ReplySegment first = exchange(request);
  const Protocol::Part answer = first.FindPart(Protocol::PartKind_Authentication);
  if (!answer.isValid()) {
    if (!first.FindPart(Protocol::PartKind_Error).isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);
    return true;
  }
  requireData(answer);
  if (!m_initiator.evaluate(answer.getReadData(), answer.getLength(), m_token, m_tokenLength, m_status) ||
      m_status == Manager::StatusError) {
    // The server's proof is not accepted: no logon, whatever the server
    // says.
    duz::string text(m_buffers.allocator);
    m_initiator.getError(text);
    if (m_trace != nullptr) *m_trace << "WARNING : error evaluating CONNECT reply (error=" << text.c_str() << ")\n";
    fail(m_error, text.c_str());
  }
  return false;
}

void Logon::takeServerCookie(char* cookie) {
  if (m_status != Manager::StatusContinue && m_status != Manager::StatusFinal) return;
  if (!takesServerCookie(m_initiator)) return;
  const char* serverCookie = m_initiator.getSessionCookieStr();
  if (serverCookie == nullptr || cookie == nullptr) return;
  std::memcpy(cookie, serverCookie, Authentication::SessionCookie::Cookie::COOKIE_LENGTH);
  const duz::string& name = m_initiator.getLogonName();
  if (!name.empty())
    m_communication.setUserName(name.data(), VELDRA_Length(name.size()), VELDRA_StringEncodingType::CESU8);
}

}  // namespace

const Protocol::DataTypeCodeSet SupportedColumnarResultTypesSet = makeColumnarSet();
const Protocol::DataTypeCodeSet SupportedRowSlotImageResultTypesSet = makeRowSlotImageSet();

void ClientRuntime::setConnectOptions(const ConnectionURI& uri, Protocol::Part& target) {
  ConnectOptionsWriter part(target);
  part.boolean(Protocol::ConnectOption_CompleteArrayExecution, uri.getBooleanArgument("COMPLETEARRAYEXECUTION", false));
  const char* dataformat = uri.getArgument("DATAFORMATSUPPORT");
  const int32_t format = dataformat != nullptr ? (decimalValue(dataformat) & 0xFF) : 6;
  if (part.integerWritten(Protocol::ConnectOption_DataFormatVersion, format == 3 ? 3 : 1) &&
      (format == 1 || format == 4 || format == 5 || format == 6 || format == 7))
    part.integer(Protocol::ConnectOption_DataFormatVersion2, format);
  part.boolean(Protocol::ConnectOption_LargeNumberOfParametersSupport,
               uri.getBooleanArgument("LARGENUMBEROFPARAMETERSUPPORT", false));
  if (const char* locale = uri.getArgument("LOCALE"))
    part.string(Protocol::ConnectOption_ClientLocale, locale, std::strlen(locale));
  const Protocol::DistributionMode mode =
      ConnectProperties::StringToDistributionMode(uri.getArgument("DISTRIBUTION"), Protocol::DistributionMode_Off);
  if (mode != Protocol::DistributionMode_Off) {
    part.boolean(Protocol::ConnectOption_DistributionEnabled, true);
    part.integer(Protocol::ConnectOption_ClientDistributionMode, int32_t(mode));
  }
  const char* varcharmode = uri.getArgument("VARCHARMODE");
  if (varcharmode != nullptr && strcasecmp(varcharmode, "MERU") == 0)
    part.boolean(Protocol::ConnectOption_MeruVarcharMode, true);
  if (uri.getBooleanArgument("CACHEDVIEWTS", false)) part.boolean(Protocol::ConnectOption_CachedViewProperty, true);
  part.boolean(Protocol::ConnectOption_SelectForUpdateSupported, true);
  part.boolean(Protocol::ConnectOption_NonTransactionalPrepare,
               uri.getBooleanArgument("NONTRANSACTIONALPREPARE", false));
  part.integer(Protocol::ConnectOption_DistributionProtocolVersion, 4);
  if (uri.getBooleanArgument("TABLEOUTPUTPARAMETERSUPPORT", false))
    part.boolean(Protocol::ConnectOption_TableOutputParameterMetadataSupport, true);
  if (uri.getBooleanArgument("DESCRIBETABLEOUTPUTPARAMETER", false))
    part.boolean(Protocol::ConnectOption_DescribeTableOutputParameter, true);
  if (uri.getBooleanArgument("COLUMNARRESULT", false)) part.addColumnWiseResultSupport(SupportedColumnarResultTypesSet);
  if (uri.getBooleanArgument("ROWSLOTIMAGERESULT", false))
    part.addRowSlotImageResultSupport(SupportedRowSlotImageResultTypesSet);
  if (uri.getBooleanArgument("SCROLLABLERESULT", false))
    part.boolean(Protocol::ConnectOption_ScrollableResultSet, true);
  if (const char* associated = uri.getArgument("ASSOCIATEDCONNECTIONID"))
    part.integer(Protocol::ConnectOption_AssociatedConnectionID, decimalValue(associated));
  const EffectiveUserEntry user;
  if (const char* name = user.loginName()) part.string(Protocol::ConnectOption_OSUser, name, std::strlen(name));
  part.boolean(Protocol::ConnectOption_UpdateTopologyAnwhere, true);
}

void ClientRuntime::setConnectOptions(const Session& session, Protocol::Part& part) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) return;
  const ConnectionURI* uri = communication->getConnectionURI();
  if (uri != nullptr) setConnectOptions(*uri, part);
}

bool ClientRuntime::authenticate(const Session& session, const char* user, VELDRA_Length userLength,
                                 VELDRA_StringEncoding userEncoding, const char* password, VELDRA_Length passwordLength,
                                 VELDRA_StringEncoding passwordEncoding, char* cookie, VELDRA_Length cookieLength,
                                 void* packet, void** reply, uint32_t timeout, duz::allocator& allocator,
                                 TraceContext* trace, Error& error) {
  // A cancel acts while the logon waits for the server, never in the steps
  // between (nor in a destructor of a failed step); afterwards the caller's
  // cancellation is as it was.
  const System::UX::CancelHold hold(System::UX::CancelHold::WAITS_MAY_ACT, System::UX::CancelHold::TYPE_DEFERRED);
  completeForkIfPending();
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) {
    setRuntimeError(error, duz::exception(__FILE__, __LINE__, ERR_VELDRA_SESSION_NOT_CONNECTED), false);
    return false;
  }
  try {
    LogonBuffers buffers(packet, packetCapacity(packet), allocator);
    const Credentials credentials = {user,           userLength,       userEncoding, password,
                                     passwordLength, passwordEncoding, cookie,       cookieLength};
    duz::string clientid(global_allocator());
    const duz::smart_ptr<Manager::Initiator> initiator =
        prepareInitiator(*this, *communication, credentials, clientid, allocator, error);
    Logon logon(*this, session, *communication, *initiator, clientid, buffers, timeout, trace, error);
    const bool refused = logon.authenticateRounds() || logon.connect();
    if (reply != nullptr) *reply = buffers.handOut(logon.lastReply());
    if (!refused) logon.takeServerCookie(cookie);
    return true;
  } catch (const LogonFailed&) {
    return false;
  } catch (const duz::exception& e) {
    setRuntimeError(error, e, communication->getProcessStamp() != GlobalProcessStamp);
    return false;
  }
}

}  // namespace VELDRA
