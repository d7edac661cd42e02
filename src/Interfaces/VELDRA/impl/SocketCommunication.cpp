#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"

#include <alloca.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "BasisClient/Diagnose/Raise.hpp"
#include "BasisClient/Execution/Context.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Network/Address.hpp"
#include "Network/NetworkErrors.hpp"
#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "duz/exception"

namespace VELDRA {

using Communication::Protocol::Layout::kPacketHeaderSize;
using Communication::Protocol::Layout::kPacketVarpartLength;
using Communication::Protocol::Layout::kSegmentHeaderSize;
using Communication::Protocol::Layout::kSegmentKind;
using Diagnose::raise;
static_assert(SocketCommunication::FRAME_HEADER_SIZE == kPacketHeaderSize + kSegmentHeaderSize,
              "a reply starts with the packet header and its first segment's header");
static_assert(uint64_t(SocketCommunication::MAX_VARPART_LENGTH) + kPacketHeaderSize == 0x7FFFFFFFu,
              "the largest reply takes 2^31 - 1 bytes, a size that i386 can hold");
static_assert(uint32_t(Runtime::NO_TIMEOUT) == uint32_t(support::StopWatch::NO_TIMEOUT), "one value means no timeout");

namespace {

// The calling thread's execution context shows state for the scope, when
// the thread has a context (none is made for it).
class NetworkState {
 public:
  explicit NetworkState(const Execution::ContextState& state) : m_active(false) {
    Execution::Context* c = Execution::impl::TLSInstance;
    if (c == nullptr || c == Execution::impl::invalidContextMarker()) return;
    new (m_space) Execution::ContextStateScope(Execution::Context::self(), state);
    m_active = true;
  }
  ~NetworkState() {
    if (m_active) reinterpret_cast<Execution::ContextStateScope*>(m_space)->~ContextStateScope();
  }
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;

 private:
  alignas(Execution::ContextStateScope) unsigned char m_space[sizeof(Execution::ContextStateScope)];
  bool m_active;
};

// Where a reply's bytes go besides its buffer. Copying them (the C
// library's memcpy as a buffer grows, the TLS filter's, the TLS library's
// decryption) leaves some in vector registers: on x86-64 with AVX-512 glibc
// copies through zmm16-31, which little other code touches, so they keep
// the bytes long after. Any save of the registers writes them to the
// thread's stack: the dynamic linker's lazy binding saves them all there at
// a function's first call (the first exception thrown in a process is such
// a call), the kernel does for a signal handler. And the calls of a receive
// leave their frames on the stack below it: ours, the C library's, the TLS
// library's. A reply that fails reaches nobody, so nothing of it may stay
// behind once receive has given up.

// Zeroes the vector registers that a call may change (all of them, in both
// x86 calling conventions). vzeroall zeroes the first 16 (8 on i386) at
// their full width, zmm included; the 16 more of AVX-512 on x86-64 take an
// instruction each. A no-op on other targets.
void clearVectorRegisters() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    // Named as clobbered only where the compiler may use AVX-512: nowhere
    // else does it keep values in them.
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
        :
        :
#ifdef __AVX512F__
        : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
          "xmm28", "xmm29", "xmm30", "xmm31"
#endif
    );
  }
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
          "xmm13", "xmm14", "xmm15");
  }
#elif defined(__i386__) && defined(__SSE2__)
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" : : : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
  }
#endif
}

// The stack below receive that its calls may have used. The deepest a
// failed receive went, measured below its frame: 5.1 KiB for a plain
// reply and 7.3 KiB under TLS in the release build, 5.5 and 11.3 KiB with
// AddressSanitizer, 2.0 and 4.9 KiB on i386.
enum : size_t { RECEIVE_STACK_WIPE = 16384 };

// The part of the calling thread's stack that the wipe may write: from its
// low end (above the guard) and, above that, room for the frame of a signal
// that comes while the wipe runs (_SC_MINSIGSTKSZ: what the processor's
// registers take there), up to its top. Empty when the bounds are unknown.
// Asked once per thread: pthread_getattr_np reads /proc/self/maps for the
// main thread. A failed receive asks only after its calls have run, so the
// frames the query leaves hold none of the reply, and the wipe clears them.
struct WipeBounds {
  uintptr_t floor;
  uintptr_t top;
};

WipeBounds stackWipeBounds() {
  static thread_local WipeBounds t_bounds = {0, 0};
  static thread_local bool t_known = false;
  if (t_known) return t_bounds;
  t_known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return t_bounds;
  void* low = nullptr;
  size_t size = 0;
  const bool found = pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr && size != 0;
  pthread_attr_destroy(&attr);
  if (!found) return t_bounds;
  const long signalFrame = sysconf(_SC_MINSIGSTKSZ);
  const uintptr_t room = signalFrame > 0 ? uintptr_t(signalFrame) : uintptr_t(MINSIGSTKSZ);
  if (size > room) t_bounds = {uintptr_t(low) + room, uintptr_t(low) + size};
  return t_bounds;
}

// Wipes up to RECEIVE_STACK_WIPE bytes of the stack below the caller, the
// frames of the calls it made before, within bounds: on a thread with less
// room below the caller, as much as there is (its calls went no deeper).
// Nothing when the caller's frame lies outside them (a stack of the
// program's own, switched to by swapcontext, which pthread_getattr_np does
// not know). Not inlined, so that the area lies below the caller's frame; it
// calls nothing, so that nothing runs below the area, and no sanitizer
// instruments it: ThreadSanitizer would call its runtime for each store,
// and under AddressSanitizer the area is then the thread's stack, never a
// fake stack of its use-after-return mode.
__attribute__((noinline, no_sanitize("address", "thread"))) void wipeStackBelow(WipeBounds bounds) {
  // This function's own frame and alloca's rounding lie between here and
  // the area.
  enum : uintptr_t { FRAME_ALLOWANCE = 256 };
  const uintptr_t here = uintptr_t(__builtin_frame_address(0));
  if (here > bounds.top || here < bounds.floor + FRAME_ALLOWANCE) return;
  const size_t size =
      std::min<size_t>(RECEIVE_STACK_WIPE, here - bounds.floor - FRAME_ALLOWANCE) & ~(sizeof(uintptr_t) - 1);
  if (size == 0) return;
  volatile uintptr_t* area = static_cast<volatile uintptr_t*>(alloca(size));
  for (size_t i = 0; i < size / sizeof(uintptr_t); ++i) area[i] = 0;
}

// For the scope of one receive. As it ends: the reply's headers, read
// into the receive's frame before a buffer is known, are wiped, and the
// vector registers; when the receive failed, also the stack below it. A
// whole reply is the caller's, to wipe in the buffer it gets.
class ReplyTraces {
 public:
  explicit ReplyTraces(unsigned char (&header)[SocketCommunication::FRAME_HEADER_SIZE]) : m_header(header) {}
  ~ReplyTraces() {
    explicit_bzero(m_header, sizeof m_header);
    if (!m_handedOut) wipeStackBelow(stackWipeBounds());
    clearVectorRegisters();
  }
  ReplyTraces(const ReplyTraces&) = delete;
  ReplyTraces& operator=(const ReplyTraces&) = delete;
  void handedOut() { m_handedOut = true; }

 private:
  unsigned char (&m_header)[SocketCommunication::FRAME_HEADER_SIZE];
  bool m_handedOut = false;
};

// For the scope of one operation (an open, a receive): every call of the
// client socket, the TLS filter's reads included, ends with the
// stopwatch's time; afterwards the socket's calls have no timeout again.
// Ends before a failed operation releases the socket.
class OperationDeadline {
 public:
  OperationDeadline(Communication::Raw::ClientSocket* socket, const support::StopWatch& stopwatch) : m_socket(socket) {
    if (m_socket != nullptr) m_socket->setDeadline(&stopwatch);
  }
  ~OperationDeadline() {
    if (m_socket == nullptr) return;
    m_socket->setDeadline(nullptr);
    m_socket->setTimeout(Runtime::NO_TIMEOUT);
  }
  OperationDeadline(const OperationDeadline&) = delete;
  OperationDeadline& operator=(const OperationDeadline&) = delete;

 private:
  Communication::Raw::ClientSocket* const m_socket;
};

// The buffer a reply is read into: the caller's when it holds the whole
// reply and the caller may have it, else one of the caller's allocator that
// grows as the reply fills it (nextReplyCapacity). A new buffer leaves only
// with the whole reply in it; on any other way out it is wiped and freed, as
// is each buffer it outgrew, since a reply may carry a logon's tokens. Only
// the bytes written are wiped: the rest of a block never held any, and
// touching it would make pages resident that the peer's bytes never paid for.
class ReplyBuffer {
 public:
  ReplyBuffer(void* callerBuffer, size_t callerSize, size_t replySize, bool forceNew, duz::allocator& alloc)
      : m_data(static_cast<unsigned char*>(callerBuffer)),
        m_capacity(replySize),
        m_written(0),
        m_size(replySize),
        m_own(false),
        m_allocator(alloc) {
    if (callerSize >= replySize && !forceNew) return;
    m_capacity = SocketCommunication::firstReplyCapacity(replySize);
    m_data = static_cast<unsigned char*>(alloc.allocate(m_capacity));
    m_own = true;
  }
  ~ReplyBuffer() {
    if (m_own) discard(m_data, m_written);
  }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  unsigned char* data() const { return m_data; }
  size_t capacity() const { return m_capacity; }
  // The bytes of the reply in the buffer so far, from its start; the reads
  // count them as they come.
  size_t& written() { return m_written; }
  // Where the next read ends: the end of the buffer, or in a new buffer the
  // end of the step that prefault has made ready (on a page boundary, so
  // that no page is left to fault in between two steps).
  size_t readEnd() {
    if (!m_own) return m_capacity;
    size_t end = m_capacity;
    if (m_capacity - m_written > PREFAULT_STEP) {
      const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
      end = size_t(((uintptr_t(m_data) + m_written + PREFAULT_STEP) & ~(page - 1)) - uintptr_t(m_data));
    }
    prefault(m_data + m_written, end - m_written);
    return end;
  }
  // Called when the buffer is full and more of the reply is to come: moves
  // what it holds into the next buffer of the growth rule.
  void grow() {
    const size_t capacity = SocketCommunication::nextReplyCapacity(m_capacity, m_size);
    unsigned char* data = static_cast<unsigned char*>(m_allocator.allocate(capacity));
    prefault(data, m_written);
    std::memcpy(data, m_data, m_written);
    discard(m_data, m_written);
    m_data = data;
    m_capacity = capacity;
  }
  // The buffer with the whole reply, now the caller's.
  void* handOut() {
    m_own = false;
    return m_data;
  }

 private:
  // The pages that the copy into a grown block fills, and those of each
  // step of the reads, are faulted in by one call for a fraction of what a
  // fault per page costs as the writes reach them. A step ahead of the
  // bytes, never the whole block: a peer that announces much and sends
  // little makes no more than a step resident beyond what it sent.
  enum : size_t { PREFAULT_STEP = 1048576 };
  // Pages wholly inside [data, data + size); none when its last page is
  // resident already (a recycled heap block). Without MADV_POPULATE_WRITE
  // (Linux before 5.14) the reads fault them.
  static void prefault(unsigned char* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + size) & ~(page - 1);
    if (end <= begin) return;
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void*>(end - page), page, &resident) == 0 && (resident & 1) != 0) return;
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
  }
  void discard(unsigned char* data, size_t written) {
    explicit_bzero(data, written);
    m_allocator.deallocate(data);
  }

  unsigned char* m_data;
  size_t m_capacity;
  size_t m_written;
  const size_t m_size;
  bool m_own;
  duz::allocator& m_allocator;
};

}  // namespace

size_t SocketCommunication::firstReplyCapacity(size_t replySize) {
  return std::min<size_t>(replySize, FIRST_REPLY_ALLOCATION);
}

size_t SocketCommunication::nextReplyCapacity(size_t capacity, size_t replySize) {
  // Bytes that came are an eighth of the reply: the exact block now holds
  // at most eight times them, and no later step copies the reply again.
  // 64-bit, as eight times a capacity need not fit a 32-bit size_t.
  if (uint64_t(capacity) * 8 >= replySize) return replySize;
  // capacity < replySize / 8 < 2^28: the double fits. The floor spares a
  // reply of up to a packet a chain of allocations (each a fresh set of
  // pages to fault in), and takes no more than a session holds for its
  // packets anyway.
  return std::min(std::max<size_t>(capacity * 2, DEFAULT_PACKET_SIZE), replySize);
}

Runtime::Session SocketCommunication::make(const char* uriText, Runtime& runtime, duz::allocator& allocator,
                                           int32_t processStamp) {
  Runtime::Session session;
  ConnectionURI uri(uriText, allocator);
  new (session.mem_ref(), allocator) SocketCommunication(uri, runtime, allocator, processStamp);
  return session;
}

void SocketCommunication::installMaker() {
  ClientCommunication::Maker previous = ClientCommunication::setMaker(&make);
  if (previous != nullptr && previous != &make) ClientCommunication::setMaker(previous);
}

SocketCommunication::SocketCommunication(const ConnectionURI& uri, Runtime& runtime, duz::allocator& allocator,
                                         int32_t processStamp)
    : ClientCommunication(runtime, allocator, processStamp),
      m_stream(nullptr),
      m_socket(nullptr),
      m_ssl(nullptr),
      m_packetsize(DEFAULT_PACKET_SIZE),
      m_uri(uri, allocator),
      m_host(allocator),
      m_port(0),
      m_info() {
  initialize();
}

SocketCommunication::~SocketCommunication() { release(); }

void SocketCommunication::initialize() {
  const duz::string& location = m_uri.getLocation();
  const char* text = location.c_str();
  const size_t length = location.size();
  size_t at = length;
  while (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') --at;
  // at: the first digit of the trailing run; the colon must lie before it,
  // after the first character and before the last one.
  if (at >= 2 && at < length && text[at - 1] == ':') {
    m_port = uint16_t(uint32_t(decimalValue(text + at)));
    m_host.assign(text, at - 1);
  } else {
    m_host.assign(text, length);
  }

  // No port in the location: a path whose fourth character is '/' and whose
  // next two are digits names the server's instance NN instead. Each
  // instance owns the block of 100 ports 3NN00 to 3NN99; within it a URI
  // that names a DATABASENAME goes to the system database's port, 3NN13,
  // and any other to the SQL port, 3NN15.
  if (m_port == 0) {
    const duz::string& path = m_uri.getPath();
    const char* p = path.c_str();
    if (path.size() >= 6 && p[3] == '/' && p[4] >= '0' && p[4] <= '9' && p[5] >= '0' && p[5] <= '9') {
      const unsigned instance = unsigned(p[4] - '0') * 10u + unsigned(p[5] - '0');
      m_port = uint16_t((m_uri.getArgument("DATABASENAME") != nullptr ? 30013u : 30015u) + 100u * instance);
    }
  }

  const char* packetSize = m_uri.getArgument("PACKETSIZE");
  if (packetSize != nullptr) {
    const uint32_t size = uint32_t(decimalValue(packetSize));
    m_packetsize = size <= DEFAULT_PACKET_SIZE - 1 ? uint32_t(DEFAULT_PACKET_SIZE) : size;
  }
}

void SocketCommunication::getRemoteAddress(duz::string& address) {
  if (m_socket == nullptr) {
    address.clear();
    return;
  }
  m_socket->getRemoteAddress(address);
}

void SocketCommunication::getVersionInfo(Runtime::ServerVersionInfo& versionInfo) {
  versionInfo.server_major = m_info.m_ServerMajor;
  versionInfo.server_minor = m_info.m_ServerMinor;
  versionInfo.response_major = m_info.m_ProtocolMajor;
  versionInfo.response_minor = m_info.m_ProtocolMinor;
}

void SocketCommunication::release() {
  m_stream = nullptr;
  if (m_ssl != nullptr) {
    Crypto::SSL::Filter* filter = m_ssl;
    m_ssl = nullptr;
    Crypto::SSL::Filter::destroy(filter);
  }
  if (m_socket != nullptr) {
    Communication::Raw::ClientSocket* socket = m_socket;
    m_socket = nullptr;
    socket->~ClientSocket();
    allocator->deallocate(socket);
  }
}

void SocketCommunication::setStreamTimeout(uint32_t milliseconds) {
  // The filter reads through the socket: the socket's timeout is the one
  // that bounds a read.
  if (m_stream != nullptr) m_stream->setTimeout(milliseconds);
  if (m_socket != nullptr && m_stream != m_socket) m_socket->setTimeout(milliseconds);
}

void SocketCommunication::connectSocket(const void* address, uint32_t timeout) {
  NetworkState state(Execution::ContextState::NetworkConnect);
  m_socket->getSocket().connect(*static_cast<const Network::Address*>(address), timeout);
}

void SocketCommunication::open(uint32_t timeout) {
  if (m_stream != nullptr) raise(ERR_VELDRA_SESSION_ALREADY_CONNECTED);
  if (timeout == 0) raise(ERR_VELDRA_CONNECT_TIMEOUT);
  Network::Address address(m_host.c_str(), m_port, Network::PROT_ANYTCPIP, *allocator);
  release();
  void* memory = allocator->allocate(sizeof(Communication::Raw::ClientSocket));
  m_socket = new (memory) Communication::Raw::ClientSocket();
  support::StopWatch stopwatch(timeout);
  try {
    connectSocket(&address, timeout);
    m_stream = m_socket;
    OperationDeadline deadline(m_socket, stopwatch);
    setUpTLS();
    sendInfoRequest();
    unsigned char reply[InfoReply::kSize];
    {
      NetworkState state(Execution::ContextState::NetworkRead);
      receiveBuffer(reply, sizeof reply, stopwatch);
    }
    m_info.m_ServerMajor = reply[InfoReply::kServerMajor];
    m_info.m_ServerMinor = Communication::Protocol::Layout::load<uint16_t>(reply + InfoReply::kServerMinor);
    m_info.m_ProtocolMajor = reply[InfoReply::kProtocolMajor];
    m_info.m_ProtocolMinor = Communication::Protocol::Layout::load<uint16_t>(reply + InfoReply::kProtocolMinor);
  } catch (const duz::exception& e) {
    release();
    if (e.is_identified_by(Network::ERR_NETWORK_CONNECT_TIMEOUT)) {
      e.mark_processed();
      raise(ERR_VELDRA_CONNECT_TIMEOUT);
    }
    throw;
  }
}

void SocketCommunication::setUpTLS() {
  Crypto::SSL::ContextType contextType;
  Crypto::ConfigurationHndl configuration;
  if (m_uri.getBooleanArgument(Crypto::Configuration::cSslDatabaseReplicationConnection, false)) {
    configuration = Crypto::Configuration::create(*allocator);
    configuration->setProviderType(Crypto::Provider::TypeLockwellCore);
    configuration->setExternalCertificateVerificationRequired(true);
    configuration->setExternalCreateSelfSignedCertificate(false);
    configuration->setTargetPrincipalName(m_host.c_str());
    configuration->setExternalValid();
    contextType = Crypto::SSL::DATABASE_REPLICATION;
  } else if (m_uri.getBooleanArgument(Crypto::Configuration::cSslEncrypt, false)) {
    configuration = Crypto::Configuration::create(*allocator);
    configuration->setNewExternalConfiguration(
        m_uri.getArgument(Crypto::Configuration::cSslCryptoProviderIniStr),
        m_uri.getArgument(Crypto::Configuration::cSslExternalKeyStoreNameIniStr),
        m_uri.getArgument(Crypto::Configuration::cSslExternalTrustStoreNameIniStr));
    if (m_uri.getBooleanArgument(Crypto::Configuration::cSslExternalValidateCertificateIniStr, true)) {
      configuration->setExternalCertificateVerificationRequired(true);
      const char* name = m_uri.getArgument(Crypto::Configuration::cSslHostNameInCertificate);
      configuration->setTargetPrincipalName(name != nullptr ? name : m_host.c_str());
    } else {
      configuration->setExternalCertificateVerificationRequired(false);
    }
    if (m_uri.getBooleanArgument(Crypto::Configuration::cSslExternalCreateSelfSignedCertificateIniStr, false))
      configuration->setExternalCreateSelfSignedCertificate(true);
    contextType = Crypto::SSL::EXTERNAL;
  } else {
    return;
  }
  m_ssl =
      Crypto::SSL::Filter::create(m_socket, Crypto::SSL::Filter::TypeInitiator, contextType, configuration, *allocator);
  configuration.reset();
  // The handshake's reads and writes end with the open (OperationDeadline).
  m_ssl->connect();
  m_stream = m_ssl;
}

void SocketCommunication::sendInfoRequest() {
  NetworkState state(Execution::ContextState::NetworkWrite);
  const InfoRequest request(InfoRequest::BYTEORDER_LITTLE_ENDIAN);
  int64_t sendtime = 0;
  m_stream->send(request.m_data, request.m_size, sendtime);
}

int64_t SocketCommunication::receiveBuffer(void* buffer, size_t bufferSize, const support::StopWatch& stopwatch) {
  size_t have = 0;
  return receiveBuffer(static_cast<unsigned char*>(buffer), have, bufferSize, stopwatch);
}

int64_t SocketCommunication::receiveBuffer(unsigned char* buffer, size_t& have, size_t end,
                                           const support::StopWatch& stopwatch) {
  int64_t total = 0;
  while (have < end) {
    // No read starts once the time is up, whatever bytes are waiting (the
    // socket's own wait would find them there and go on): a peer that keeps
    // sending never holds the operation past its end. The client socket
    // bounds each of its reads the same way (OperationDeadline).
    if (stopwatch.expired()) Network::raiseTimeout(Network::ERR_NETWORK_RECEIVE_TIMEOUT, stopwatch.timeout());
    int64_t t = 0;
    const size_t n = m_stream->receive(buffer + have, end - have, t);
    total += t;
    // A stream that delivers nothing in blocking mode has lost its
    // connection (the TLS filter after a failed handshake).
    if (n == 0) raise(Network::ERR_NETWORK_CONNECTION_CLOSED);
    have += n;
  }
  return total;
}

void SocketCommunication::close() {
  if (m_stream == nullptr) raise(ERR_VELDRA_SESSION_NOT_CONNECTED);
  try {
    if (m_ssl != nullptr) m_ssl->shutdown();
  } catch (const duz::exception&) {
    if (m_socket != nullptr) m_socket->getSocket().close();
    throw;
  }
  if (m_socket != nullptr) m_socket->getSocket().close();
}

void SocketCommunication::sendBuffers(const void* const* buffers, const size_t* sizes, size_t numbuffers,
                                      uint32_t timeout, const support::StopWatch* shared, int64_t& sendtime) {
  NetworkState state(Execution::ContextState::NetworkWrite);
  sendtime = 0;
  for (size_t i = 0; i < numbuffers; ++i) {
    // Every write of a buffer (under TLS one a record) shares its deadline.
    const support::StopWatch stopwatch = shared != nullptr ? *shared : support::StopWatch(timeout);
    OperationDeadline deadline(m_socket, stopwatch);
    const uint32_t left = timeLeft(stopwatch);
    if (left != Runtime::NO_TIMEOUT) setStreamTimeout(left);
    int64_t t = 0;
    m_stream->send(buffers[i], sizes[i], t);
    if (left != Runtime::NO_TIMEOUT) setStreamTimeout(Runtime::NO_TIMEOUT);
    sendtime += t;
  }
}

void SocketCommunication::request(const void* const* buffers, const size_t* sizes, size_t numbuffers, uint32_t timeout,
                                  int64_t& sendtime) {
  if (m_stream == nullptr) raise(ERR_VELDRA_SESSION_NOT_CONNECTED);
  try {
    sendBuffers(buffers, sizes, numbuffers, timeout, nullptr, sendtime);
  } catch (const duz::exception&) {
    release();
    throw;
  }
}

void SocketCommunication::request(const void* const* buffers, const size_t* sizes, size_t numbuffers,
                                  const support::StopWatch& deadline, int64_t& sendtime) {
  if (m_stream == nullptr) raise(ERR_VELDRA_SESSION_NOT_CONNECTED);
  try {
    sendBuffers(buffers, sizes, numbuffers, 0, &deadline, sendtime);
  } catch (const duz::exception&) {
    release();
    throw;
  }
}

void SocketCommunication::receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
                                  uint32_t timeout, int64_t& receivetime, duz::allocator& alloc) {
  receive(allocateReplyBuffer, buffersize, receivedbytes, support::StopWatch(timeout), receivetime, alloc);
}

void SocketCommunication::receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
                                  const support::StopWatch& stopwatch, int64_t& receivetime, duz::allocator& alloc) {
  receivetime = 0;
  if (m_stream == nullptr) raise(ERR_VELDRA_SESSION_NOT_CONNECTED);
  unsigned char header[FRAME_HEADER_SIZE];
  ReplyTraces traces(header);
  try {
    OperationDeadline deadline(m_socket, stopwatch);
    receivedbytes = 0;
    {
      NetworkState state(Execution::ContextState::NetworkRead);
      receivetime = receiveBuffer(header, sizeof header, stopwatch);
    }
    const uint32_t varpart = Communication::Protocol::Layout::load<uint32_t>(header + kPacketVarpartLength);
    if (varpart > MAX_VARPART_LENGTH) raise(ERR_VELDRA_REPLY_TOO_LARGE);
    // The first segment's header is part of the variable part: a shorter
    // one cannot be framed (and would make the rest's length wrap).
    if (varpart < kSegmentHeaderSize) raise(ERR_VELDRA_PROTOCOL_ERROR);
    const size_t size = size_t(varpart) + kPacketHeaderSize;
    const bool errorSegment =
        header[kPacketHeaderSize + kSegmentKind] == uint8_t(Communication::Protocol::SegmentKind_Error);
    ReplyBuffer reply(*allocateReplyBuffer, buffersize, size, errorSegment, alloc);
    std::memcpy(reply.data(), header, sizeof header);
    reply.written() = sizeof header;
    {
      NetworkState state(Execution::ContextState::NetworkRead);
      // The buffer grows only once full.
      while (reply.written() < size) {
        if (reply.written() == reply.capacity()) {
          // A reply whose time is up fails as it is, without a larger copy
          // of it first.
          if (stopwatch.expired()) Network::raiseTimeout(Network::ERR_NETWORK_RECEIVE_TIMEOUT, stopwatch.timeout());
          reply.grow();
        }
        receivetime += receiveBuffer(reply.data(), reply.written(), reply.readEnd(), stopwatch);
      }
    }
    *allocateReplyBuffer = reply.handOut();
    traces.handedOut();
    receivedbytes = size;
  } catch (const duz::exception&) {
    release();
    throw;
  }
}

void SocketCommunication::abort() {
  if (m_socket != nullptr) m_socket->getSocket().abort();
}

void SocketCommunication::breakChannel() {
  if (m_socket == nullptr) return;
  m_socket->getSocket().abort();
  m_socket->getSocket().close();
}

}  // namespace VELDRA
