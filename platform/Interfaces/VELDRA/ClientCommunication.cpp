/*
 * A process-wide maker pointer, read and swapped atomically, is the only way create builds a
 * session; a null URI, no maker, or an empty session from the maker all raise the invalid-URI
 * exception. The deadline overloads turn what is left of a deadline into a millisecond timeout and
 * forward to the pure virtual timeout overloads. The user name is kept in an EncodedString, first
 * made empty with Ascii encoding on the object's allocator.
 */
#include "Interfaces/VELDRA/ClientCommunication.hpp"

#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "duz/exception"

namespace VELDRA {

namespace {
ClientCommunication::Maker s_maker = nullptr;
}  // namespace

ClientCommunication::Maker ClientCommunication::setMaker(Maker maker) {
  // Returning the replaced maker lets a test put the previous one back afterwards.
  return __atomic_exchange_n(&s_maker, maker, __ATOMIC_ACQ_REL);
}

Runtime::Session ClientCommunication::create(const char* uri, Runtime& runtime, duz::allocator& allocator,
                                             int32_t processStamp) {
  Maker maker = __atomic_load_n(&s_maker, __ATOMIC_ACQUIRE);
  if (uri != nullptr && maker != nullptr) {
    Runtime::Session session = maker(uri, runtime, allocator, processStamp);
    // An empty session from the maker falls through to the same exception as a missing maker.
    if (session.is_valid()) return session;
  }
  duz::exception e(__FILE__, __LINE__, ERR_VELDRA_INVALID_COMMUNICATIONURI);
  // A null URI is named in the message as "(null pointer)" instead of being passed on.
  e << duz::msgarg_text("uri", uri != nullptr ? uri : "(null pointer)", false);
  duz::tThrow(e);
}

ClientCommunication::ClientCommunication(Runtime& runtime, duz::allocator& allocator, int32_t processStamp)
    : RuntimeItem(runtime, allocator),
      m_username(VELDRA_StringEncodingType::Ascii, allocator),
      m_processStamp(processStamp) {}

ClientCommunication::~ClientCommunication() {}

const ConnectionURI* ClientCommunication::getConnectionURI() { return nullptr; }

uint32_t ClientCommunication::timeLeft(const support::StopWatch& deadline) {
  if (!deadline.hasTimeout()) return uint32_t(Runtime::NO_TIMEOUT);
  const uint32_t left = deadline.remaining();
  // A remaining time of 0 becomes 1, so a deadline with 0 ms left gives timeout 1 and one with 250
  // ms left gives 250.
  return left == 0 ? 1 : left;
}

void ClientCommunication::request(const void* const* buffers, const size_t* sizes, size_t numbuffers,
                                  const support::StopWatch& deadline, int64_t& sendtime) {
  // The deadline is read once per call, so each request or receive gets whatever time is left when
  // it starts.
  request(buffers, sizes, numbuffers, timeLeft(deadline), sendtime);
}

void ClientCommunication::receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
                                  const support::StopWatch& deadline, int64_t& receivetime, duz::allocator& alloc) {
  receive(allocateReplyBuffer, buffersize, receivedbytes, timeLeft(deadline), receivetime, alloc);
}

void ClientCommunication::setUserName(const char* name, VELDRA_Length length, VELDRA_StringEncoding encoding) {
  m_username.set(name, length, encoding);
}

void ClientCommunication::getUserName(const char*& name, VELDRA_Length& length, VELDRA_StringEncoding& encoding) const {
  // The outputs describe the stored text in its stored encoding, with no conversion.
  name = m_username.buffer();
  length = m_username.length();
  encoding = m_username.encoding();
}

}  // namespace VELDRA
