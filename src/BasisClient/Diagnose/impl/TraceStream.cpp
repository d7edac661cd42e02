// Trace statements, entry/exit lines and the output handler slot.
#include "BasisClient/Diagnose/TraceStream.hpp"

#include <pthread.h>

#include <cstring>
#include <new>
#include <typeinfo>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/PendingException.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/System/UX.hpp"
#include "BasisClient/Timer.hpp"
#include "duz/exception"

namespace Diagnose {

namespace impl {

int TraceBuffer::sync() {
  char* end = pptr();
  if (m_pCB != nullptr && end > pbase()) {
    *end = '\0';
    m_pCB->flushTraceBuffer(m_Buffer);
  }
  setp(m_Buffer, m_Buffer + BUFFER_SIZE - 1);
  return 0;
}

TraceBuffer::int_type TraceBuffer::overflow(int_type c) {
  if (pptr() >= epptr()) sync();
  if (c == -1) return 0;
  *pptr() = char(c);
  pbump(1);
  return c;
}

}  // namespace impl

namespace {

typedef Container::SafePointerHolder<TraceBaseOutputHandler> HandlerSlot;

// The handler mutex and slot: built once in static storage (in a forked
// child anew, see forkedChild), never destroyed (statements may run until
// the process ends).
struct HandlerState {
  HandlerState() {}
  explicit HandlerState(TraceBaseOutputHandler* handler) : slot(handler) {}
  Synchronization::SystemMutex mutex;
  HandlerSlot slot;
};
HandlerState* s_pHandlerState = nullptr;
bool s_handlerStateCreated = false;
alignas(HandlerState) unsigned char s_handlerStateSpace[sizeof(HandlerState)];

// In the child, its only thread: the forking one. Threads that are gone
// may have held the mutex, kept handles, or waited in the slot for them;
// the forking thread itself may hold handles (a fork from inside a
// handler). Then the child gets a fresh mutex and slot that hold the
// handler the slot held, and leaves the old state as it is for the
// handles that still point at it. The handler keeps one reference for
// good: a thread that is gone, or a handle on the old slot, may have been
// using it.
void forkedChild() {
  HandlerState* old = s_pHandlerState;
  if (old == nullptr) return;  // not made yet
  const bool lockable = old->mutex.tryLock();  // free, or the forking thread's
  if (lockable) old->mutex.unlock();
  if (lockable && old->slot.getRefCount() == 0) return;
  TraceBaseOutputHandler* handler = old->slot.get();
  HandlerState* fresh = new (std::nothrow) HandlerState(handler);
  if (fresh == nullptr) return;  // out of memory: the old state stays
  if (handler != nullptr) handler->addReference();
  s_pHandlerState = fresh;
}
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);

void create_HandlerState(void*) {
  HandlerState* s = new (s_handlerStateSpace) HandlerState();
  __atomic_store_n(&s_pHandlerState, s, __ATOMIC_RELEASE);
}

HandlerState& handlerState() {
  HandlerState* s = __atomic_load_n(&s_pHandlerState, __ATOMIC_ACQUIRE);
  if (s != nullptr) return *s;
  Execution::runOnceUnchecked(&create_HandlerState, nullptr, s_handlerStateCreated);
  return *__atomic_load_n(&s_pHandlerState, __ATOMIC_ACQUIRE);
}

// Made at load, before any thread.
struct HandlerStateAtLoad {
  HandlerStateAtLoad() { handlerState(); }
} s_handlerStateAtLoad;

const char* baseNameOf(const char* fileName) {
  if (fileName == nullptr) return "";
  const char* slash = std::strrchr(fileName, '/');
  if (slash != nullptr) return slash + 1;
  const char* backslash = std::strrchr(fileName, '\\');
  return backslash != nullptr ? backslash + 1 : fileName;
}

}  // namespace

Container::SafePointerHandle<TraceBaseOutputHandler> TraceBaseOutputHandler::getOutputHandler() {
  return handlerState().slot.getHandle();
}

TraceOutputHandlerHandle TraceBaseOutputHandler::setOutputHandler(
    TraceOutputHandlerHandle& handler) {
  BASIS_ASSERT(handler.is_valid());
  HandlerState& state = handlerState();
  Synchronization::SystemMutexScope lock(state.mutex);
  TraceBaseOutputHandler* object = handler.get();
  object->addReference();
  handler.reset();
  TraceOutputHandlerHandle previous(state.slot.set(object));
  TraceStream::flushTrace();
  if (TRACE_BASIS.m_Topic.getActiveLevel() > Trace_Interface) {
    TraceStream ts(TRACE_BASIS, Trace_Debug, __FILE__, __LINE__);
    ts << "Tracing initialized";
  }
  return previous;
}

TraceOutputHandlerHandle TraceBaseOutputHandler::resetOutputHandler() {
  HandlerState& state = handlerState();
  Synchronization::SystemMutexScope lock(state.mutex);
  return TraceOutputHandlerHandle(state.slot.reset());
}

TraceStream::TraceStream(const TraceTopic& topic, TraceLevel level, const char* fileName,
                         int line)
    : duz::basic_ios<char>(static_cast<impl::TraceBuffer*>(this)),
      impl::TraceBuffer(static_cast<impl::TraceBuffer::Callback*>(this)),
      duz::basic_ostream<char>(),
      m_Topic(topic),
      m_Level(level),
      m_IsTraceOn(isActive(topic, level)),
      m_IsClosed(false),
      m_FileName(fileName),
      m_BaseName(nullptr),
      m_LineNumber(line),
      m_BufferIndex(0),
      m_Timestamp(0) {
  if (m_IsTraceOn) {
    m_Timestamp = Basis::Timer::getMicroTimer();
    m_BaseName = baseNameOf(fileName);
  } else {
    clear(badbit);
  }
}

TraceStream::~TraceStream() {
  m_IsClosed = true;
  if (!m_IsTraceOn) return;
  try {
    put('\n');
    flush();
  } catch (const duz::exception&) {
  }
}

void TraceStream::flushTraceBuffer(const char* text) {
  if (!m_IsTraceOn || text == nullptr || *text == '\0') return;
  Container::SafePointerHandle<TraceBaseOutputHandler> handler =
      TraceBaseOutputHandler::getOutputHandler();
  if (!handler.isValid()) return;
  TraceOutputHandler& out = dynamic_cast<TraceOutputHandler&>(*handler);
  // A handler may write a file, and the last chunk goes from the
  // destructor: no cancel acts in the handler.
  const System::UX::CancelHold hold;
  if (out.doOutput(*this, m_Level, text)) ++m_BufferIndex;
}

void TraceStream::flushTrace() {
  Container::SafePointerHandle<TraceBaseOutputHandler> handler =
      TraceBaseOutputHandler::getOutputHandler();
  if (handler.isValid()) handler->flush();
}

void TraceStreamSPI::shutdownTrace() { TraceStream::flushTrace(); }

void TraceEntryExit::traceEntry(const TraceTopic& topic, TraceLevel level, const char* funcName,
                                const char* fileName, int line) {
  m_pFuncName = funcName;
  m_pStream = new (static_cast<void*>(m_StreamObjSpace)) TraceStream(topic, level, fileName, line);
  TraceStream& ts = *m_pStream;
  ts << "Enter " << funcName;
  ts << '\n';
  ts.flush();
}

void TraceEntryExit::traceExit(const char* fileName, int line, bool newStatement) {
  if (m_pStream == nullptr) return;
  const uint64_t elapsed = Basis::Timer::getMicroTimer() - m_pStream->getTimestamp();
  if (newStatement) {
    const TraceTopic& topic = m_pStream->getTopic();
    const TraceLevel level = m_pStream->getLevel();
    if (fileName == nullptr || line == 0) {
      fileName = m_pStream->getFileName();
      line = m_pStream->getLineNumber();
    }
    m_pStream->~TraceStream();
    m_pStream = new (static_cast<void*>(m_StreamObjSpace)) TraceStream(topic, level, fileName, line);
  }
  TraceStream& ts = *m_pStream;
  if (duz::uncaught_exception()) {
    ts << "ExcExit " << m_pFuncName << "(" << (unsigned long long)elapsed << "usec)" << '\n';
    ts.flush();
    PendingException::dumpPendingException(ts, nullptr);
  } else {
    ts << "Exit " << m_pFuncName << "(" << (unsigned long long)elapsed << "usec)";
  }
  m_pStream->~TraceStream();
  m_pStream = nullptr;
  m_IsActive = false;
}

}  // namespace Diagnose
