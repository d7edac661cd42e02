/*
 * Runs a loopback protocol server for the client tests. The constructor binds a listener on a
 * kernel-chosen port of 127.0.0.1. start runs the accept loop on a thread, and that loop gives
 * each connection its own thread running connection: it wraps the socket in a TLS acceptor when
 * setTls was called, then runs serve. serve answers the 14-byte initial request, then reads
 * packets in a loop. Connect and authenticate packets go through an authentication acceptor seeded
 * with setPassword's verifier; all other packets go to answerDataRequest. Settings, recorded
 * requests and the set of open descriptors share mutex_.
 */
#include "Interfaces/VELDRA/server/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Authentication/Manager/ManagerAcceptor.hpp"
#include "Authentication/Manager/MethodSCRAMSHA256.hpp"
#include "Communication/Protocol/Packet.hpp"
#include "Communication/Raw/Socket.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "duz/allocator"
#include "duz/exception"
#include "duz/mem_ref"

namespace veldra_test {

using namespace Communication::Protocol;

// Out-of-class definition of the static constant, which C++ requires when the constant is bound by
// reference.
const uint64_t TestServer::SESSION_ID;

namespace {

// Reads a little-endian 32-bit value, used here for the variable part length at header offset 12.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Overwrites 4 header bytes little-endian; the varpart faults use it after the reply has been
// built.
void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Returns a copy of a part's payload, or an empty string when the part is absent or has no data.
std::string partData(const Part& part) {
  if (!part.isValid() || part.getReadData() == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(part.getReadData()), part.getLength());
}

}  // namespace

TestServer::TestServer()
    : listener_(-1),
      port_(0),
      stop_(false),
      authenticated_(false),
      tlsHandshakes_(0),
      tlsFailures_(0),
      fault_(FaultNone),
      faultAt_(0),
      slowMilliseconds_(0),
      count_(0) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  // sin_port stays 0 from the memset, so bind picks a free port, and getsockname reads that port
  // back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // If any of these steps fails, port_ stays 0 and the accept loop never gets a connection.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
}

TestServer::~TestServer() {
  // The accept thread is joined first so no new connection threads appear. Open sockets are shut
  // down next so blocked connection threads return and can be joined.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  {
    // A read inside the TLS filter waits on the socket: ending the
    // connection ends the wait.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (Connection& c : connections_) c.thread.join();
  if (listener_ >= 0) ::close(listener_);
}

void TestServer::setPassword(const std::string& password) {
  duz::allocator& a = duz::allocator::global_allocator();
  // A SCRAM-SHA256 initiator for user "USER" is used only to turn the plain password into a hashed
  // verifier. If any step fails, the verifier is empty and serve sets none.
  Authentication::Method* method = Authentication::Method::construct<Authentication::MethodSCRAMSHA256::Initiator>(
      a, "USER", Authentication::Length(4), a);
  std::string made;
  if (method != nullptr && method->setPlainVerifier(password.data(), Authentication::Length(password.size()))) {
    void* data = nullptr;
    Authentication::Length length = 0;
    if (method->getHashedVerifier(data, length)) made.assign(static_cast<const char*>(data), length);
  }
  if (method != nullptr) Authentication::Method::destroy(method);
  std::lock_guard<std::mutex> lock(mutex_);
  verifier_ = made;
}

// request is 1-based and counts every request on every connection since construction, because
// count_ is never reset. Only the request whose count equals it gets the fault.
void TestServer::setFault(Fault fault, int request, int slowMilliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  faultAt_ = request;
  slowMilliseconds_ = slowMilliseconds;
}

void TestServer::setDataScript(const DataScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataScript_ = script;
}

// The configuration is read when each connection starts, so only connections accepted afterwards
// use TLS. Required certificate verification is turned off for this configuration.
void TestServer::setTls(const std::string& keyStore, const std::string& trustStore) {
  Crypto::X509::CertificateStore::setFactoryIfAbsent(Crypto::Provider::TypeOpenSSL,
                                                     &Crypto::X509::OpenSSL::CertificateStore::create);
  // A configuration of its own: nothing process-wide is read.
  duz::allocator& a = Crypto::getAllocator();
  Crypto::ConfigurationHndl configuration;
  new (configuration.mem_ref(), a, sizeof(Crypto::DefaultConfiguration)) Crypto::DefaultConfiguration(a);
  configuration->setNewExternalConfiguration("openssl", keyStore.c_str(), trustStore.c_str());
  configuration->setExternalCertificateVerificationRequired(false);
  std::lock_guard<std::mutex> lock(mutex_);
  tls_ = configuration;
}

// The fault and data script are read per request and the verifier per connection, so they may also
// be changed after start.
void TestServer::start() {
  thread_ = std::thread([this] { run(); });
}

std::string TestServer::uri(const std::string& arguments) const {
  std::string text = "zarb:tcp://127.0.0.1:" + std::to_string(port_) + "/";
  if (!arguments.empty()) text += "?" + arguments;
  return text;
}

// Each entry is a whole request: the 32-byte header followed by its variable part.
std::vector<std::string> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string TestServer::connectInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectInfo_;
}

std::string TestServer::infoRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return infoRequest_;
}

void TestServer::run() {
  while (!stop_) {
    // Finished connection threads are reaped first; the last entry is moved into the freed slot,
    // so the same index is checked again.
    for (size_t i = 0; i < connections_.size();) {
      if (!connections_[i].done->load()) {
        ++i;
        continue;
      }
      connections_[i].thread.join();
      connections_[i] = std::move(connections_.back());
      connections_.pop_back();
    }
    pollfd p = {listener_, POLLIN, 0};
    // The 20 ms poll lets the loop notice stop_ promptly.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The descriptor is registered before its thread starts, so the destructor can always shut
      // it down.
      open_.push_back(fd);
    }
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, fd, done] {
      connection(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The descriptor is removed before it is closed, so the destructor never shuts down a
        // descriptor number that has been closed and possibly reused.
        open_.erase(std::find(open_.begin(), open_.end(), fd));
      }
      ::close(fd);
      done->store(true);
    });
    connections_.push_back(Connection{std::move(thread), done});
  }
}

void TestServer::connection(int fd) {
  Crypto::ConfigurationHndl configuration;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration = tls_;
  }
  if (!configuration.is_valid()) {
    serve(fd, nullptr);
    return;
  }
  duz::allocator& a = Crypto::getAllocator();
  // The socket works on a duplicate of fd; fd itself stays with the connection thread, which
  // closes it.
  Communication::Raw::Socket socket(::dup(fd));
  Crypto::SSL::Filter* filter = nullptr;
  try {
    filter = Crypto::SSL::Filter::create(&socket, Crypto::SSL::Filter::TypeAcceptor, Crypto::SSL::EXTERNAL,
                                         configuration, a);
    // Only for a client that stays silent: a busy machine or an emulator
    // never comes near it, and the destructor ends the wait earlier.
    filter->setTimeout(120000);
    // One handshake at a time: two acceptors of the one context race inside
    // libcrypto (ASN1_STRING_set against ASN1_STRING_cmp, as
    // ThreadSanitizer reports it), which is not what the tests look at.
    std::lock_guard<std::mutex> one(handshake_);
    filter->accept(nullptr, 0);
  } catch (const duz::exception& e) {
    e.mark_processed();
    // A failed handshake is counted, the filter is freed, and the connection ends with no protocol
    // exchange.
    ++tlsFailures_;
    if (filter != nullptr) Crypto::SSL::Filter::destroy(filter);
    return;
  }
  ++tlsHandshakes_;
  serve(fd, filter);
  Crypto::SSL::Filter::destroy(filter);
}

// Fills exactly length bytes or returns false. Over TLS, a zero-byte receive, stop_ or an
// exception ends the read. The plain path polls in 20 ms steps so stop_ can end the wait, and
// fails on peer close or error.
bool TestServer::readExact(int fd, Communication::Raw::Stream* tls, void* buffer, size_t length) {
  unsigned char* at = static_cast<unsigned char*>(buffer);
  if (tls != nullptr) {
    try {
      while (length > 0) {
        int64_t t = 0;
        const size_t n = tls->receive(at, length, t);
        if (n == 0 || stop_) return false;
        at += n;
        length -= n;
      }
    } catch (const duz::exception& e) {
      e.mark_processed();
      return false;
    }
    return true;
  }
  while (length > 0) {
    pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (stop_) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, at, length, 0);
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

// Over TLS, one send call covers all the bytes. The plain path loops over partial sends, with
// MSG_NOSIGNAL so a closed peer gives an error instead of SIGPIPE.
bool TestServer::writeAll(int fd, Communication::Raw::Stream* tls, const void* data, size_t length) {
  if (tls != nullptr) {
    try {
      int64_t t = 0;
      tls->send(data, length, t);
    } catch (const duz::exception& e) {
      e.mark_processed();
      return false;
    }
    return true;
  }
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

void TestServer::serve(int fd, Communication::Raw::Stream* tls) {
  // The initial request is stored whole for infoRequest; its content is not checked.
  unsigned char info[14];
  if (!readExact(fd, tls, info, sizeof info)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    infoRequest_.assign(reinterpret_cast<char*>(info), sizeof info);
  }
  // Server 4.20, protocol 4.1.
  const unsigned char infoReply[8] = {4, 20, 0, 4, 1, 0, 0, 0};
  if (!writeAll(fd, tls, infoReply, sizeof infoReply)) return;

  duz::allocator& a = duz::allocator::global_allocator();
  // Each connection gets a fresh acceptor and a copy of the verifier taken now, so later
  // setPassword calls affect only later connections.
  Authentication::Manager::Acceptor acceptor(false, a);
  acceptor.initialize(true);
  std::string verifier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    verifier = verifier_;
  }
  if (!verifier.empty()) acceptor.setHashedVerifier(verifier.data(), verifier.size());

  for (;;) {
    std::string request(32, '\0');
    if (!readExact(fd, tls, &request[0], 32)) return;
    // Header bytes 12..15 hold the variable part length; anything above 16 MiB (1 << 24) drops the
    // connection.
    const uint32_t varpart = le32(reinterpret_cast<unsigned char*>(&request[12]));
    if (varpart > (1u << 24)) return;
    request.resize(32 + size_t(varpart));
    if (varpart != 0 && !readExact(fd, tls, &request[32], varpart)) return;
    Fault fault = FaultNone;
    int slow = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      // count_ is shared by all connections, so the fault index runs across them.
      ++count_;
      if (count_ == faultAt_) {
        fault = fault_;
        slow = slowMilliseconds_;
      }
    }

    // The packet is parsed from a copy, so the recorded request stays exactly as it was received.
    std::string copy = request;
    RequestPacket in = RequestPacket::attach(&copy[0], copy.size(), Endianness_LittleEndian);
    RequestSegment segment = in.GetFirstSegment();
    // The type byte is read straight from the segment header. It is -1 without a valid segment,
    // which is handled as a data request and then closes the connection.
    const int messageType = segment.isValid() ? int(uint8_t(copy[32 + Layout::kSegmentMessageType])) : -1;
    const std::string token = partData(segment.FindPart(PartKind_Authentication));
    if (messageType != MessageType_Connect && messageType != MessageType_Authenticate) {
      DataScript script;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        script = dataScript_;
      }
      std::vector<unsigned char> data;
      // FaultClose on a data request, or a message type with no answer, ends the connection
      // without a reply.
      if (fault == FaultClose || !answerDataRequest(script, segment, data)) return;
      if (!writeAll(fd, tls, data.data(), data.size())) return;
      continue;
    }

    Authentication::Manager::Status status = Authentication::Manager::StatusInitial;
    bool ok = acceptor.setInputToken(token.data(), token.size());
    if (messageType == MessageType_Connect) {
      const std::string client = partData(segment.FindPart(PartKind_ClientID));
      const size_t at = client.find('@');
      // The client id is split at its first '@' into pid and host; without an '@', both stay
      // empty.
      const std::string pid = at == std::string::npos ? std::string() : client.substr(0, at);
      const std::string host = at == std::string::npos ? std::string() : client.substr(at + 1);
      ConnectOptionsPart options(segment.FindPart(PartKind_ConnectOptions));
      int16_t userLength = 0;
      const char* user = options.isValid() ? options.getOSUser(userLength) : nullptr;
      const std::string osUser = user != nullptr ? std::string(user, size_t(userLength)) : std::string();
      ok = ok && acceptor.evaluateConnectRequest(status, osUser.c_str(), host.c_str(), pid.c_str());
      // Each connect overwrites authenticated_, so the most recent connect on any connection
      // decides its value.
      authenticated_ = ok && acceptor.isAuthenticated();
      std::lock_guard<std::mutex> lock(mutex_);
      connectInfo_ = osUser + "|" + host + "|" + pid;
    } else if (messageType == MessageType_Authenticate) {
      ok = ok && acceptor.evaluate(status);
    } else {
      ok = false;
    }
    void* out = nullptr;
    size_t outLength = 0;
    if (ok) acceptor.getOutputToken(out, outLength);
    std::string answer = out != nullptr ? std::string(static_cast<const char*>(out), outLength) : std::string();
    // FaultBadToken replaces the token with 0x7F bytes of the same length, but at least 8.
    if (fault == FaultBadToken) answer = std::string(answer.size() < 8 ? 8 : answer.size(), '\x7f');

    std::vector<unsigned char> buffer(65536);
    ReplyPacket reply(buffer.data(), buffer.size(), Endianness_LittleEndian);
    reply.reset(buffer.size());
    reply.setSessionID(SESSION_ID);
    ReplySegment out_segment = reply.addSegment(false);
    // On failure, the reply carries an error part and no authentication part.
    if (!ok || fault == FaultErrorPart) {
      static const char kText[] = "authentication failed";
      out_segment.addErrorPart(ERROR_CODE, 0, uint32_t(sizeof kText - 1), ErrorLevel_Error, "28000", kText);
    } else if (fault != FaultNoAuthentication) {
      Part part = out_segment.AddPart(PartKind_Authentication);
      part.AddArgument(answer.data(), uint32_t(answer.size()));
      out_segment.ClosePart(part);
    }
    const size_t length = 32 + size_t(reply.getVarpartLength());
    // FaultSlow delays the full reply. FaultClose sends nothing, and FaultTruncated sends the
    // first half of the bytes; both then end the connection.
    switch (fault) {
      case FaultVarpartBelow24: putLe32(&buffer[12], 16); break;
      case FaultVarpartAboveLimit: putLe32(&buffer[12], 2147483616u); break;
      case FaultSlow: std::this_thread::sleep_for(std::chrono::milliseconds(slow)); break;
      case FaultClose: return;
      case FaultTruncated: writeAll(fd, tls, buffer.data(), length / 2); return;
      default: break;
    }
    if (!writeAll(fd, tls, buffer.data(), length)) return;
    // After a reply with a corrupted length, the connection is ended.
    if (fault == FaultVarpartBelow24 || fault == FaultVarpartAboveLimit) return;
  }
}

}  // namespace veldra_test
