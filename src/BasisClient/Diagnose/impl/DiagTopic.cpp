// The trace topic registry: a list read without a lock under a reader count.
#include "BasisClient/Diagnose/DiagTopic.hpp"

#include <pthread.h>

#include <cstring>
#include <new>

#include "BasisClient/BasisString.hpp"
#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Synchronization/SystemEvent.hpp"
#include "duz/import"

namespace Container {
namespace impl {

// Writer lock and the remover's barrier. m_pBarrier is null (nobody
// waiting), a waiting remover's event, or the marker 1 ("the last reader
// has left").
class FastRegistryLockEvent {
 public:
  FastRegistryLockEvent() : m_pBarrier(nullptr) {}
  FastRegistryLockEvent(const FastRegistryLockEvent&) = delete;
  FastRegistryLockEvent& operator=(const FastRegistryLockEvent&) = delete;
  Synchronization::SystemMutex& getMutex() { return m_Lock; }
  void setBarrier(const void* reg);
  void waitOnBarrier(const void* reg);

 private:
  static Synchronization::SimpleSystemEvent* marker() {
    return reinterpret_cast<Synchronization::SimpleSystemEvent*>(uintptr_t(1));
  }
  Synchronization::SimpleSystemEvent* m_pBarrier;
  Synchronization::SystemMutex m_Lock;
};

class FastRegistryLockScope {
 public:
  explicit FastRegistryLockScope(Synchronization::SystemMutex& m) : m_Mutex(m) { m_Mutex.lock(); }
  ~FastRegistryLockScope() { m_Mutex.unlock(); }
  FastRegistryLockScope(const FastRegistryLockScope&) = delete;
  FastRegistryLockScope& operator=(const FastRegistryLockScope&) = delete;

 private:
  Synchronization::SystemMutex& m_Mutex;
};

class FastRegistry {
 public:
  enum : uint32_t { DESTROY_BIT = 0x80000000u };

  explicit FastRegistry(Diagnose::DiagTopic* first) : m_pFirst(first), m_RefCount(0) {}

  void enter() {
    uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&m_RefCount, &c, c + 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED)) {
    }
  }
  void leave() {
    uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_RELAXED);
    uint32_t next;
    do {
      next = c == (DESTROY_BIT | 1u) ? 0u : c - 1;
    } while (!__atomic_compare_exchange_n(&m_RefCount, &c, next, false, __ATOMIC_SEQ_CST,
                                          __ATOMIC_RELAXED));
    if (c == (DESTROY_BIT | 1u)) m_LockEvent.setBarrier(this);
  }
  Diagnose::DiagTopic* first() { return __atomic_load_n(&m_pFirst, __ATOMIC_ACQUIRE); }
  // No reader counted, no writer inside (or the caller is the one).
  bool idle() {
    if (__atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE) != 0) return false;
    Synchronization::SystemMutex& lock = m_LockEvent.getMutex();
    if (!lock.tryLock()) return false;
    lock.unlock();
    return true;
  }

  template <class Match>
  Diagnose::DiagTopic* find(Match match) {
    enter();
    Diagnose::DiagTopic* t = first();
    while (t != nullptr && (t->m_pTopicKey == nullptr || !match(t->m_pTopicKey))) t = t->next();
    leave();
    return t;
  }

  void add(Diagnose::DiagTopic& topic) {
    FastRegistryLockScope lock(m_LockEvent.getMutex());
    if (topic.m_pRegister == nullptr) zeroLink();
    topic.m_pRegister->m_pNext = m_pFirst;
    __atomic_store_n(&m_pFirst, &topic, __ATOMIC_RELEASE);
  }

  void remove(Diagnose::DiagTopic& topic) {
    FastRegistryLockScope lock(m_LockEvent.getMutex());
    Diagnose::DiagTopic** link = &m_pFirst;
    while (*link != &topic) {
      if (*link == nullptr)
        duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__,
                                          "Object $object$ not found in registry $reg$", "0",
                                          nullptr)
                    << duz::msgarg_ptr("object", &topic) << duz::msgarg_ptr("reg", this));
      link = &(*link)->m_pRegister->m_pNext;
    }
    // Sequentially consistent: the unlink is ordered before the count is read.
    __atomic_store_n(link, topic.m_pRegister->m_pNext, __ATOMIC_SEQ_CST);
    uint32_t c = __atomic_load_n(&m_RefCount, __ATOMIC_SEQ_CST);
    for (;;) {
      if (c == 0) return;
      if (c & DESTROY_BIT)
        duz::tThrow(Diagnose::AssertError(__FILE__, __LINE__,
                                          "Invalid registry $reg$ state, destroy bit already set",
                                          "(refCnt & DESTROY_BIT) == 0", nullptr)
                    << duz::msgarg_ptr("reg", this));
      if (__atomic_compare_exchange_n(&m_RefCount, &c, c | DESTROY_BIT, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST))
        break;
    }
    m_LockEvent.waitOnBarrier(this);
  }

 private:
  [[noreturn]] static void zeroLink() {
    duz_extern::import::abort(__FILE__, __LINE__,
                              "FastRegistryTraits<Diagnose::DiagTopic>::next: zero registry pointer");
  }

  Diagnose::DiagTopic* m_pFirst;
  uint32_t m_RefCount;
  FastRegistryLockEvent m_LockEvent;
};

void FastRegistryLockEvent::setBarrier(const void* reg) {
  Synchronization::SimpleSystemEvent* old = __atomic_load_n(&m_pBarrier, __ATOMIC_ACQUIRE);
  while (!__atomic_compare_exchange_n(&m_pBarrier, &old, marker(), false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
  if (old == marker())
    duz::tThrow(Diagnose::AssertError(
                    __FILE__, __LINE__,
                    "Invalid registry $reg$ state, expected unset or set barrier, found cleaned barrier",
                    "barrier != (Synchronization::SimpleSystemEvent*) 1", nullptr)
                << duz::msgarg_ptr("reg", reg));
  if (old != nullptr) old->set();
}

void FastRegistryLockEvent::waitOnBarrier(const void* reg) {
  Synchronization::SimpleSystemEvent event(false, false);
  Synchronization::SimpleSystemEvent* expected = nullptr;
  if (__atomic_compare_exchange_n(&m_pBarrier, &expected, &event, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    event.wait();
    expected = __atomic_load_n(&m_pBarrier, __ATOMIC_ACQUIRE);
  }
  if (expected != marker())
    duz::tThrow(Diagnose::AssertError(
                    __FILE__, __LINE__,
                    "Invalid registry $reg$ state, expected cleared barrier, found $barrier$",
                    "oldbarrier == (Synchronization::SimpleSystemEvent*) 1", nullptr)
                << duz::msgarg_ptr("barrier", expected) << duz::msgarg_ptr("reg", reg));
  __atomic_store_n(&m_pBarrier, nullptr, __ATOMIC_RELEASE);
}

namespace {
FastRegistry* s_pRegistry = nullptr;
bool s_registryCreated = false;
alignas(FastRegistry) unsigned char s_registryStorage[sizeof(FastRegistry)];

// In the child, its only thread: the forking one, which is never inside a
// writer and may hold iterators. Threads that are gone may have held the
// lock, stayed counted as readers, or waited for readers to leave; the list
// is whole at every moment. Then the child gets a fresh registry (lock,
// barrier, count) over the same list, and leaves the old one as it is for
// the iterators that still point at it (a removal in the child does not
// wait for those).
void forkedChild() {
  FastRegistry* old = s_pRegistry;
  if (old == nullptr || old->idle()) return;
  FastRegistry* fresh = new (std::nothrow) FastRegistry(old->first());
  if (fresh != nullptr) s_pRegistry = fresh;  // out of memory: the old one stays
}
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);

void create_Registry(void* slot) {
  FastRegistry* r = new (s_registryStorage) FastRegistry(nullptr);
  __atomic_store_n(static_cast<FastRegistry**>(slot), r, __ATOMIC_RELEASE);
}
}  // namespace

// Built once (at load, by the runtime's topic), never destroyed.
FastRegistry& registry() {
  FastRegistry* r = __atomic_load_n(&s_pRegistry, __ATOMIC_ACQUIRE);
  if (r != nullptr) return *r;
  Execution::runOnceUnchecked(&create_Registry, &s_pRegistry, s_registryCreated);
  return *__atomic_load_n(&s_pRegistry, __ATOMIC_ACQUIRE);
}

}  // namespace impl
}  // namespace Container

namespace Diagnose {

using Container::impl::registry;

DiagTopic* DiagTopic::next() const {
  if (m_pRegister == nullptr)
    duz_extern::import::abort(__FILE__, __LINE__,
                              "FastRegistryTraits<Diagnose::DiagTopic>::next: zero registry pointer");
  return __atomic_load_n(&m_pRegister->m_pNext, __ATOMIC_ACQUIRE);
}

DiagTopic* DiagTopic::findByKey(const char* key) {
  return registry().find([key](const char* k) { return ::strcmp(k, key) == 0; });
}

DiagTopic* DiagTopic::findByKeyNoCase(const char* key) {
  return registry().find([key](const char* k) { return Basis::strcasecmp(k, key) == 0; });
}

DiagTopic::iterator DiagTopic::begin() {
  Container::impl::FastRegistry& r = registry();
  r.enter();
  return iterator(r.first(), &r);
}

DiagTopic::iterator::iterator(const iterator& o) : m_pCurrent(o.m_pCurrent), m_pRegistry(o.m_pRegistry) {
  if (m_pRegistry != nullptr) m_pRegistry->enter();
}

DiagTopic::iterator& DiagTopic::iterator::operator=(const iterator& o) {
  if (this == &o) return *this;
  if (o.m_pRegistry != nullptr) o.m_pRegistry->enter();
  if (m_pRegistry != nullptr) m_pRegistry->leave();
  m_pCurrent = o.m_pCurrent;
  m_pRegistry = o.m_pRegistry;
  return *this;
}

DiagTopic::iterator::~iterator() {
  if (m_pRegistry != nullptr) m_pRegistry->leave();
}

DiagTopic::iterator& DiagTopic::iterator::operator++() {
  m_pCurrent = m_pCurrent->next();
  return *this;
}

void DiagTopic::registerDiagTopic(DiagTopic& topic) { registry().add(topic); }

void DiagTopic::unregisterDiagTopic(DiagTopic& topic) { registry().remove(topic); }

void DiagTopic::init(Kind kind, const char* key) {
  m_GlobalLevel = 0;
  m_pTopicKey = key;
  m_pTopicDescription = key;
  m_pUserData = nullptr;
  m_pRegister = nullptr;
  m_Kind = kind;
  init();
}

void DiagTopic::init() {
  if (m_pRegister != nullptr) return;
  auto* link = new (static_cast<void*>(m_Storage)) DiagTopicRegistryBaseObject{nullptr};
  m_pLock = new (static_cast<void*>(reinterpret_cast<unsigned char*>(m_Storage) +
                                    sizeof(DiagTopicRegistryBaseObject)))
      Synchronization::SystemMutex();
  m_pRegister = link;
  if (m_pTopicKey != nullptr) registerDiagTopic(*this);
}

void DiagTopic::destroy() {
  if (m_pRegister == nullptr) return;
  if (m_pTopicKey != nullptr) {
    // Unlinked first: a reader still inside the list compares the key.
    unregisterDiagTopic(*this);
    m_pTopicKey = nullptr;
  }
  if (m_pLock != nullptr) m_pLock->~SystemMutex();
  m_pLock = nullptr;
  m_pRegister = nullptr;
}

int8_t DiagTopic::setGlobalLevel(int8_t level) {
  if (m_pLock == nullptr) init();
  // One exchange, no lock: a fork never finds a level half set.
  return __atomic_exchange_n(&m_GlobalLevel, level, __ATOMIC_RELAXED);
}

}  // namespace Diagnose

// Set at load time, without a constructor.
Diagnose::TraceTopic TRACE_BASIS = {
    {Diagnose::Trace_Fatal, "Basis", "Basis operations", Diagnose::DiagTopic::Kind_Trace,
     nullptr, nullptr, nullptr, {}}};

namespace {
struct BasisTopicRegistrator {
  BasisTopicRegistrator() { TRACE_BASIS.m_Topic.init(); }
} s_basisTopicRegistrator;
}  // namespace
