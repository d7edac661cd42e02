// The client runtime's logon: AUTHENTICATE exchanges driven by the
// authentication manager's initiator until it reaches its final step, then
// one CONNECT request with the last token, the connect options and the
// client identifier.
//
// Buffers: requests are built in the caller's packet buffer, or in a larger
// reply buffer that the receive handed out; a reply that comes in a new
// buffer replaces the previous new one, which is freed at once. The buffer
// of the last reply goes to the caller through reply; on failure the new
// buffer still held is freed. The converted password and the cookie
// verifier are zeroed before they are freed.
#include <errno.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "Authentication/Manager/ManagerInitiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "BasisClient/System/Environment.hpp"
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
#include "api/Communication/Protocol/PacketTrace.hpp"
#include "duz/exception"

namespace VELDRA {

using namespace Communication::Protocol;
typedef Authentication::Manager Manager;

namespace {

const DataTypeCodeSet makeColumnarSet() {
  DataTypeCodeSet set;
  const DataTypeCodeEnum codes[] = {TypeCode_SMALLINT, TypeCode_INT,      TypeCode_DECIMAL,    TypeCode_REAL,
                                    TypeCode_DOUBLE,   TypeCode_CHAR,     TypeCode_VARCHAR1,   TypeCode_NCHAR,
                                    TypeCode_NVARCHAR, TypeCode_BINARY,   TypeCode_VARBINARY,  TypeCode_STRING,
                                    TypeCode_NSTRING,  TypeCode_BSTRING,  TypeCode_VARCHAR2,   TypeCode_MERUSTRUCT,
                                    TypeCode_SHORTTEXT, TypeCode_LONGDATE, TypeCode_ST_GEOMETRY, TypeCode_ST_POINT};
  for (DataTypeCodeEnum code : codes) set.insert(code);
  return set;
}

const DataTypeCodeSet makeRowSlotImageSet() {
  DataTypeCodeSet set;
  const DataTypeCodeEnum codes[] = {TypeCode_SMALLINT, TypeCode_INT,     TypeCode_DECIMAL,   TypeCode_REAL,
                                    TypeCode_DOUBLE,   TypeCode_VARCHAR1, TypeCode_NVARCHAR, TypeCode_VARBINARY,
                                    TypeCode_STRING,   TypeCode_NSTRING, TypeCode_BSTRING,   TypeCode_VARCHAR2,
                                    TypeCode_LONGDATE};
  for (DataTypeCodeEnum code : codes) set.insert(code);
  return set;
}

// The connect options part with the count rule of an option part exposed:
// an option whose writes all succeed is counted, one that fails leaves the
// part as it was.
class ConnectOptionsWriter : public ConnectOptionsPart {
 public:
  explicit ConnectOptionsWriter(const Part& part) : ConnectOptionsPart(part) {}
  template <class Write>
  PI_Retcode addCounted(Write write) {
    if (!isValid()) return PI_BUFFER_FULL;
    const int32_t count = getArgumentCount();
    const uint32_t length = getLength();
    const PI_Retcode rc = write();
    if (rc != PI_OK) {
      SetArgumentCount(count);
      if (getLength() > length) ShrinkLength(getLength() - length);
      return rc;
    }
    AddArgument();
    return PI_OK;
  }
  void boolean(ConnectOptionsEnum option, bool value) {
    addCounted([&] { return addBoolOption(option, value); });
  }
  void integer(ConnectOptionsEnum option, int32_t value) {
    addCounted([&] { return addIntOption(option, value); });
  }
  bool integerWritten(ConnectOptionsEnum option, int32_t value) {
    return addCounted([&] { return addIntOption(option, value); }) == PI_OK;
  }
  void string(ConnectOptionsEnum option, const char* text, size_t length) {
    addCounted([&] { return length > 0x7FFF ? PI_NOT_OK : addStringOption(option, text, int32_t(length)); });
  }
  // The login name of the effective user, when its entry is found.
  void osUser() {
    // getpwuid_r into a buffer of our own: getpwuid's one static entry
    // races with other threads' logons, and its lock, when another thread
    // holds it as the process forks, stays held in the child for good.
    // getpwuid_r keeps no lock of its own; the ones it takes inside glibc
    // (the name-service database's, the allocator's, the stream list's)
    // are taken across fork and freed in the child.
    duz::allocator& allocator = clientlib_allocator();
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? size_t(hint) : kPasswordEntryStart;
    for (;;) {
      char* buffer = static_cast<char*>(allocator.allocateNoThrow(size));
      if (buffer == nullptr) return;
      struct passwd entry;
      struct passwd* found = nullptr;
      errno = 0;
      const int rc = getpwuid_r(geteuid(), &entry, buffer, size, &found);
      if (rc == 0 && found != nullptr && found->pw_name != nullptr)
        string(ConnectOption_OSUser, found->pw_name, std::strlen(found->pw_name));
      allocator.deallocate(buffer);
      if (rc != ERANGE || size >= kPasswordEntryLimit) return;
      size *= 2;
    }
  }

 private:
  // The buffer of a password entry: where it starts without a hint from
  // the system, and the most it grows to.
  enum : size_t { kPasswordEntryStart = 1024, kPasswordEntryLimit = 1048576 };
};

[[noreturn]] void raise(const duz::error_code& code) { duz::tThrow(duz::exception(__FILE__, __LINE__, code)); }

// A buffer from an allocator that is zeroed and freed when it goes.
class SecretBuffer {
 public:
  explicit SecretBuffer(duz::allocator& allocator) : m_allocator(allocator), m_data(nullptr), m_size(0), m_length(0) {}
  ~SecretBuffer() { release(); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  char* allocate(size_t size) {
    release();
    m_data = static_cast<char*>(m_allocator.allocate(size));
    m_size = size;
    m_length = 0;
    std::memset(m_data, 0, size);
    return m_data;
  }
  void release() {
    if (m_data == nullptr) return;
    explicit_bzero(m_data, m_size);
    m_allocator.deallocate(m_data);
    m_data = nullptr;
    m_size = m_length = 0;
  }
  char* data() const { return m_data; }
  size_t length() const { return m_length; }
  void setLength(size_t length) { m_length = length; }

 private:
  duz::allocator& m_allocator;
  char* m_data;
  size_t m_size;
  size_t m_length;
};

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

// text converted into target in buffer; false when it does not convert.
bool convertInto(SecretBuffer& buffer, VELDRA_StringEncoding target, const char* text, VELDRA_Length length,
                 VELDRA_StringEncoding encoding) {
  const size_t bytes = textBytes(text, length, encoding);
  // Every encoding takes at most three bytes in UTF-8 or CESU-8 for each
  // byte of its own, with room for the terminator.
  const size_t room = bytes * 3 + 8;
  char* out = buffer.allocate(room);
  size_t written = 0;
  if (bytes == 0) return true;
  const support::UC::ConversionResult rc =
      support::UC::convertString(make_char_encoding(target), out, room, &written, false, make_char_encoding(encoding),
                                 text, bytes, nullptr);
  if (rc != duz::UC::Success) return false;
  buffer.setLength(written);
  return true;
}

// Milliseconds against the logon's deadline, on the monotonic clock.
class Deadline {
 public:
  explicit Deadline(uint32_t timeout) : m_watch(timeout) {}
  void check() const {
    if (m_watch.hasTimeout() && m_watch.remaining() == 0) raise(ERR_VELDRA_CONNECT_TIMEOUT);
  }
  // The time handed to request and receive: what is left (at least 1, a
  // passed deadline is caught by the next check), or none.
  uint32_t left() const {
    if (!m_watch.hasTimeout()) return Runtime::NO_TIMEOUT;
    const uint32_t left = m_watch.remaining();
    return left == 0 ? 1 : left;
  }

 private:
  support::StopWatch m_watch;
};

duz::ostream* packetTrace(Runtime::TraceContext* trace) {
  return trace != nullptr ? trace->getTraceStream(4) : nullptr;
}

void setInitiatorError(Manager::Initiator& initiator, Runtime::Error& error, const char* fallback,
                       duz::allocator& allocator) {
  duz::string text(allocator);
  initiator.getError(text);
  error.setError(-1, text.empty() ? fallback : text.c_str());
}

const char kLogonFailed[] = "Logon failed: the authentication method ended the exchange";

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

}  // namespace

const DataTypeCodeSet SupportedColumnarResultTypesSet = makeColumnarSet();
const DataTypeCodeSet SupportedRowSlotImageResultTypesSet = makeRowSlotImageSet();

void ClientRuntime::setConnectOptions(const ConnectionURI& uri, Part& target) {
  ConnectOptionsWriter part(target);
  part.boolean(ConnectOption_CompleteArrayExecution, uri.getBooleanArgument("COMPLETEARRAYEXECUTION", false));
  const char* dataformat = uri.getArgument("DATAFORMATSUPPORT");
  const int32_t format = dataformat != nullptr ? (decimalValue(dataformat) & 0xFF) : 6;
  if (part.integerWritten(ConnectOption_DataFormatVersion, format == 3 ? 3 : 1) &&
      (format == 1 || format == 4 || format == 5 || format == 6 || format == 7))
    part.integer(ConnectOption_DataFormatVersion2, format);
  part.boolean(ConnectOption_LargeNumberOfParametersSupport,
               uri.getBooleanArgument("LARGENUMBEROFPARAMETERSUPPORT", false));
  if (const char* locale = uri.getArgument("LOCALE"))
    part.string(ConnectOption_ClientLocale, locale, std::strlen(locale));
  const DistributionMode mode =
      ConnectProperties::StringToDistributionMode(uri.getArgument("DISTRIBUTION"), DistributionMode_Off);
  if (mode != DistributionMode_Off) {
    part.boolean(ConnectOption_DistributionEnabled, true);
    part.integer(ConnectOption_ClientDistributionMode, int32_t(mode));
  }
  const char* varcharmode = uri.getArgument("VARCHARMODE");
  if (varcharmode != nullptr && strcasecmp(varcharmode, "MERU") == 0)
    part.boolean(ConnectOption_MeruVarcharMode, true);
  if (uri.getBooleanArgument("CACHEDVIEWTS", false)) part.boolean(ConnectOption_CachedViewProperty, true);
  part.boolean(ConnectOption_SelectForUpdateSupported, true);
  part.boolean(ConnectOption_NonTransactionalPrepare, uri.getBooleanArgument("NONTRANSACTIONALPREPARE", false));
  part.integer(ConnectOption_DistributionProtocolVersion, 4);
  if (uri.getBooleanArgument("TABLEOUTPUTPARAMETERSUPPORT", false))
    part.boolean(ConnectOption_TableOutputParameterMetadataSupport, true);
  if (uri.getBooleanArgument("DESCRIBETABLEOUTPUTPARAMETER", false))
    part.boolean(ConnectOption_DescribeTableOutputParameter, true);
  if (uri.getBooleanArgument("COLUMNARRESULT", false)) part.addColumnWiseResultSupport(SupportedColumnarResultTypesSet);
  if (uri.getBooleanArgument("ROWSLOTIMAGERESULT", false))
    part.addRowSlotImageResultSupport(SupportedRowSlotImageResultTypesSet);
  if (uri.getBooleanArgument("SCROLLABLERESULT", false)) part.boolean(ConnectOption_ScrollableResultSet, true);
  if (const char* associated = uri.getArgument("ASSOCIATEDCONNECTIONID"))
    part.integer(ConnectOption_AssociatedConnectionID, decimalValue(associated));
  part.osUser();
  part.boolean(ConnectOption_UpdateTopologyAnwhere, true);
}

void ClientRuntime::setConnectOptions(const Session& session, Part& part) {
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) return;
  const ConnectionURI* uri = communication->getConnectionURI();
  if (uri != nullptr) setConnectOptions(*uri, part);
}

bool ClientRuntime::authenticate(const Session& session, const char* user, VELDRA_Length userLength,
                                 VELDRA_StringEncoding userEncoding, const char* password,
                                 VELDRA_Length passwordLength, VELDRA_StringEncoding passwordEncoding, char* cookie,
                                 VELDRA_Length cookieLength, void* packet, void** reply, uint32_t timeout,
                                 duz::allocator& allocator, TraceContext* trace, Error& error) {
  completeForkIfPending();
  ClientCommunication* communication = ClientCommunication::of(session);
  if (communication == nullptr) {
    setRuntimeError(error, duz::exception(__FILE__, __LINE__, ERR_VELDRA_SESSION_NOT_CONNECTED), false);
    return false;
  }
  SecretBuffer logonName(allocator);
  SecretBuffer verifier(allocator);
  try {
    if (packet == nullptr) raise(ERR_VELDRA_PROTOCOL_ERROR);
    const uint64_t declared = uint64_t(Packet(packet, Layout::kPacketHeaderSize).getVarpartSize()) + 32;
    if (declared > PACKETLENGTH_MAX) raise(ERR_VELDRA_PROTOCOL_ERROR);
    LogonBuffers buffers(packet, size_t(declared), allocator);

    communication->setUserName(user, userLength, userEncoding);
    if (!convertInto(logonName, VELDRA_StringEncodingType::CESU8, user, userLength, userEncoding)) {
      error.setError(-1, "Logon failed: the user name cannot be converted to CESU-8");
      return false;
    }
    const bool withCookie = cookieLength != 0;
    if (!withCookie &&
        !convertInto(verifier, VELDRA_StringEncodingType::UTF8, password, passwordLength, passwordEncoding)) {
      error.setError(-1, "Logon failed: the password cannot be converted to UTF-8");
      return false;
    }

    struct utsname node;
    if (uname(&node) != 0) node.nodename[0] = '\0';
    duz::string clientid(global_allocator());
    getClientId(node.nodename, VELDRA_Length(std::strlen(node.nodename)), VELDRA_StringEncodingType::Ascii, clientid);

    duz::smart_ptr<Manager::Initiator> initiatorPtr = Manager::createInitiatorSmartPtr(allocator);
    if (initiatorPtr.get() == nullptr) {
      error.setError(-1, "Logon failed: no memory for the authentication manager");
      return false;
    }
    Manager::Initiator& initiator = *initiatorPtr;
    initiator.setLogonName(logonName.data(), logonName.length());
    logonName.release();

    if (withCookie) {
      initiator.setPolicy(Manager::PolicySessionCookie);
      initiator.initialize(false);
      const size_t cookieBytes = cookieLength > 0 ? size_t(cookieLength) : 0;
      char* plain = verifier.allocate(cookieBytes + clientid.size() + 1);
      if (cookieBytes != 0) std::memcpy(plain, cookie, cookieBytes);
      std::memcpy(plain + cookieBytes, clientid.data(), clientid.size());
      verifier.setLength(cookieBytes + clientid.size());
    } else {
      initiator.setPolicy(Manager::PolicyDefault);
      initiator.initialize(verifier.length() != 0);
    }
    initiator.setPlainVerifier(verifier.data(), verifier.length());
    verifier.release();

    const Deadline deadline(timeout == 0 ? NO_TIMEOUT : timeout);
    duz::ostream* traceStream = packetTrace(trace);
    uint64_t sessionID = 0;
    int64_t sendtime = -1, receivetime = -1;
    Manager::Status status = Manager::StatusInitial;
    void* token = nullptr;
    size_t tokenLength = 0;

    // One round trip from the request in the request buffer; the reply's
    // buffer and length.
    auto exchange = [&](RequestPacket& request, void*& buffer, size_t& length) -> bool {
      request.storeProfile(sendtime, receivetime);
      if (traceStream != nullptr) *traceStream << request;
      const void* data = request.getBuffer();
      const size_t size = size_t(request.getVarpartLength()) + Layout::kPacketHeaderSize;
      if (!this->request(session, &data, &size, 1, deadline.left(), sendtime, error)) return false;
      deadline.check();
      buffer = request.getBuffer();
      length = request.getBufferLength();
      if (!this->receive(session, &buffer, length, buffers.allocator, deadline.left(), receivetime, error)) return false;
      buffers.received(buffer, length);
      deadline.check();
      ReplyPacket reply(buffer, length, Endianness_LittleEndian);
      if (!reply.validate(length)) raise(ERR_VELDRA_PROTOCOL_ERROR);
      if (traceStream != nullptr) *traceStream << reply;
      if (sessionID == 0) sessionID = reply.getSessionID();
      return true;
    };

    while (status == Manager::StatusInitial || status == Manager::StatusContinue) {
      deadline.check();
      RequestPacket request(buffers.requestBuffer(), buffers.requestCapacity());
      request.setEndianness(Endianness_LittleEndian);
      request.setSessionID(sessionID);
      request.setPacketCount(0);
      RequestSegment segment = request.addSegment(MessageType_Authenticate);
      ClientContextPart context(segment.AddPart(PartKind_ClientContext));
      const char* program = System::Environment::getExecutable(false);
      context.addClientContext(BuildInfo::SIMPLE_VERSION, "ODBC", program != nullptr ? program : "");
      segment.ClosePart(context);

      Part authentication = segment.AddPart(PartKind_Authentication);
      if (status == Manager::StatusInitial && !initiator.evaluate(nullptr, 0, token, tokenLength, status) &&
          status == Manager::StatusContinue)
        status = Manager::StatusError;
      switch (status) {
        case Manager::StatusContinue: authentication.AddArgument(token, uint32_t(tokenLength)); break;
        case Manager::StatusError: setInitiatorError(initiator, error, kLogonFailed, allocator); break;
        case Manager::StatusInitial: raise(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION);
        default: break;
      }
      segment.ClosePart(authentication);
      if (status == Manager::StatusVerifierRequest) raise(ERR_VELDRA_LOGON_CREDENTIAL_MISSING);
      if (status != Manager::StatusContinue) {
        if (status != Manager::StatusError) error.setError(-1, kLogonFailed);
        return false;
      }
      if (!segment.isValid() || !authentication.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);

      void* replyBuffer = nullptr;
      size_t replyLength = 0;
      if (!exchange(request, replyBuffer, replyLength)) return false;
      ReplyPacket replyPacket(replyBuffer, replyLength, Endianness_LittleEndian);
      ReplySegment first = replyPacket.GetFirstSegment();
      if (first.FindPart(PartKind_Error).isValid()) {
        if (reply != nullptr) *reply = buffers.handOut(replyBuffer);
        return true;
      }
      Part answer = first.FindPart(PartKind_Authentication);
      if (!answer.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);
      if (answer.getReadData() == nullptr || answer.getLength() == 0) raise(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION);
      if (!initiator.evaluate(answer.getReadData(), answer.getLength(), token, tokenLength, status)) {
        setInitiatorError(initiator, error, kLogonFailed, allocator);
        return false;
      }
      switch (status) {
        case Manager::StatusVerifierRequest: raise(ERR_VELDRA_LOGON_CREDENTIAL_MISSING);
        case Manager::StatusContinue:
        case Manager::StatusFinal: break;
        default: setInitiatorError(initiator, error, kLogonFailed, allocator); return false;
      }
    }

    // CONNECT with the last token.
    deadline.check();
    RequestPacket request(buffers.requestBuffer(), buffers.requestCapacity());
    request.setEndianness(Endianness_LittleEndian);
    request.setSessionID(sessionID);
    RequestSegment segment = request.addSegment(MessageType_Connect);
    Part context = segment.AddPart(PartKind_ClientContext);
    segment.ClosePart(context);
    Part authentication = segment.AddPart(PartKind_Authentication);
    authentication.AddArgument(token, uint32_t(tokenLength));
    segment.ClosePart(authentication);
    Part options = segment.AddPart(PartKind_ConnectOptions);
    setConnectOptions(session, options);
    segment.ClosePart(options);
    Part client = segment.AddPart(PartKind_ClientID);
    client.AddArgument(clientid.data(), uint32_t(clientid.size()));
    segment.ClosePart(client);
    if (!segment.isValid() || !client.isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);

    void* replyBuffer = nullptr;
    size_t replyLength = 0;
    if (!exchange(request, replyBuffer, replyLength)) return false;
    ReplyPacket replyPacket(replyBuffer, replyLength, Endianness_LittleEndian);
    ReplySegment first = replyPacket.GetFirstSegment();
    Part answer = first.FindPart(PartKind_Authentication);
    if (!answer.isValid()) {
      if (!first.FindPart(PartKind_Error).isValid()) raise(ERR_VELDRA_PROTOCOL_ERROR);
      if (reply != nullptr) *reply = buffers.handOut(replyBuffer);
      return true;
    }
    if (answer.getReadData() == nullptr || answer.getLength() == 0) raise(ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION);
    if (!initiator.evaluate(answer.getReadData(), answer.getLength(), token, tokenLength, status) ||
        status == Manager::StatusError) {
      // The server's proof is not accepted: no logon, whatever the server
      // says.
      duz::string text(allocator);
      initiator.getError(text);
      if (traceStream != nullptr)
        *traceStream << "WARNING : error evaluating CONNECT reply (error=" << text.c_str() << ")\n";
      error.setError(-1, text.empty() ? kLogonFailed : text.c_str());
      return false;
    }
    if (reply != nullptr) *reply = buffers.handOut(replyBuffer);
    if (status == Manager::StatusContinue || status == Manager::StatusFinal) {
      Authentication::Method* method = initiator.getActualAuthMethod();
      const char* name = method != nullptr ? method->getMethodName() : nullptr;
      if (name != nullptr &&
          (std::strcmp(name, "SAML") == 0 || std::strcmp(name, "GSS") == 0 || std::strcmp(name, "QORLogon") == 0)) {
        const char* newCookie = initiator.getSessionCookieStr();
        if (newCookie != nullptr && cookie != nullptr) {
          std::memcpy(cookie, newCookie, 32);
          const duz::string& logon = initiator.getLogonName();
          if (!logon.empty())
            communication->setUserName(logon.data(), VELDRA_Length(logon.size()), VELDRA_StringEncodingType::CESU8);
        }
      }
    }
    return true;
  } catch (const duz::exception& e) {
    logonName.release();
    verifier.release();
    setRuntimeError(error, e, communication->getProcessStamp() != GlobalProcessStamp);
    return false;
  }
}

}  // namespace VELDRA
