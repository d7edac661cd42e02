// Diagnose::DiagTopic: a named switch with a trace level, entered in one
// process-wide registry where topics are found by key and switched at run
// time. Topics are static objects without constructors (zeroed, or with the
// key set at load time); init() gives a topic its link cell and its mutex in
// its own storage and registers it when it has a key.
//
// The registry is a singly linked list that readers walk without a lock
// under a reader count; writers serialise on a mutex; a remover waits until
// the readers that may still see the removed topic have left. A lookup costs
// two compare-and-swaps and a walk: no mutex, no allocation.
#ifndef BASISCLIENT_DIAGNOSE_DIAGTOPIC_HPP
#define BASISCLIENT_DIAGNOSE_DIAGTOPIC_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"

namespace Container {
namespace impl {
class FastRegistry;
}
}  // namespace Container

namespace Diagnose {

enum TraceLevel : int32_t {
  Trace_Default = -3,
  Trace_None = -2,
  Trace_Undefined = -1,
  Trace_Fatal = 0,
  Trace_Error = 1,
  Trace_Warning = 2,
  Trace_Info = 3,
  Trace_Interface = 4,
  Trace_Debug = 5,
  Trace_InterfaceFull = 6,
  Trace_FullDebug = 7,
  Trace_LevelMax = 7
};

struct DiagTopic;
struct TraceTopic;

// The link cell of a registered topic: its first word is the next topic.
struct DiagTopicRegistryBaseObject {
  DiagTopic* m_pNext;
};

struct DiagTopic {
  enum Kind : int32_t { Kind_Trace = 0 };

  // Walks the registered topics, newest first; counts as a reader of the
  // registry until destroyed.
  class iterator {
   public:
    iterator() : m_pCurrent(nullptr), m_pRegistry(nullptr) {}
    iterator(const iterator& o);
    iterator& operator=(const iterator& o);
    ~iterator();
    DiagTopic& operator*() const { return *m_pCurrent; }
    DiagTopic* operator->() const { return m_pCurrent; }
    iterator& operator++();
    bool operator==(const iterator& o) const { return m_pCurrent == o.m_pCurrent; }
    bool operator!=(const iterator& o) const { return m_pCurrent != o.m_pCurrent; }

   private:
    friend struct DiagTopic;
    iterator(DiagTopic* first, Container::impl::FastRegistry* registry)
        : m_pCurrent(first), m_pRegistry(registry) {}
    DiagTopic* m_pCurrent;
    Container::impl::FastRegistry* m_pRegistry;
  };

  // The topic registered last among those with that key (byte compare,
  // or ASCII case ignored with Basis::strcasecmp), or null.
  static DiagTopic* findByKey(const char* key);
  static DiagTopic* findByKeyNoCase(const char* key);
  static iterator begin();
  static iterator end() { return iterator(); }
  static void registerDiagTopic(DiagTopic& topic);
  // Returns only when no reader can still see the topic. Removing a topic
  // that is not registered is a fatal assertion.
  static void unregisterDiagTopic(DiagTopic& topic);

  // Level 0, key and description = key, user data cleared, kind set; init().
  void init(Kind kind, const char* key);
  // Link cell and mutex in the topic's storage; registers a topic with a
  // key. Nothing when already done.
  void init();
  // Unregisters (clearing the key) and destroys the mutex; nothing for a
  // topic never initialised.
  void destroy();
  // init() when needed; the new level in one atomic exchange, without the
  // topic's mutex; returns the previous level.
  int8_t setGlobalLevel(int8_t level);
  int8_t getActiveLevel() const { return __atomic_load_n(&m_GlobalLevel, __ATOMIC_RELAXED); }
  DiagTopic* next() const;

  // This topic as a trace topic when its kind is Kind_Trace, else null.
  TraceTopic* getTraceTopic();
  // The process-wide default trace level, fixed on the first call from
  // KRO_BOOT_TRACE_LEVEL (TraceTopic.hpp); the same reference ever after.
  static int8_t& getDefaultTraceLevel();

  int8_t m_GlobalLevel;
  const char* m_pTopicKey;
  const char* m_pTopicDescription;
  Kind m_Kind;
  const void* m_pUserData;
  DiagTopicRegistryBaseObject* m_pRegister;
  Synchronization::SystemMutex* m_pLock;
  // The link cell, then the topic's mutex: 5 x 64 bits on i386.
  enum {
    kStorageWords = (sizeof(DiagTopicRegistryBaseObject) + sizeof(Synchronization::SystemMutex) +
                     sizeof(uint64_t) - 1) / sizeof(uint64_t)
  };
  uint64_t m_Storage[kStorageWords];
};
#if defined(__i386__)
static_assert(DiagTopic::kStorageWords == 5, "a link and a mutex in 5 x 64 bits on i386");
#endif
static_assert(sizeof(DiagTopic::m_Storage) >=
                  sizeof(DiagTopicRegistryBaseObject) + sizeof(Synchronization::SystemMutex),
              "the storage holds the link cell and the mutex");

// A trace topic: one DiagTopic of kind Kind_Trace, and the names and
// letters of the trace levels (Diagnose/impl/TraceTopic.cpp; the stream
// operator and the start-up level are in Diagnose/TraceTopic.hpp).
struct TraceTopic {
  // "Default", "None", ..., "DebugFull"; "Invalid Level" for other values.
  static const char* levelToString(TraceLevel level);
  // '.', 'n', '?', 'f', 'e', 'w', 'i', 'a', 'd', 'A', 'D'; another value
  // raises ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR (argument "level").
  static char levelToChar(TraceLevel level);
  // The first of Default, None, Undefined, Fatal, Error, Warning, Info,
  // Interface, InterfaceFull, Debug, DebugFull whose name matches the first
  // len characters of str, case ignored (so abbreviations match and len 0
  // gives Trace_Default); Trace_Undefined when none does (or str is null).
  static TraceLevel stringToLevel(const char* str, size_t len);
  // stringToLevel, with Trace_Debug raised to Trace_FullDebug.
  static TraceLevel stringToLevelAdjustDebug(const char* str, size_t len);
  // The same match against every name but "Undefined".
  static bool isValidTraceLevelString(const char* str, size_t len);
  // The level of a letter, case-sensitive; another character raises
  // ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR (argument "level").
  static TraceLevel charToLevel(char c);
  // The registered trace topic of that key, case ignored; an unknown key or
  // a topic of another kind raises ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR
  // (argument "topic").
  static TraceTopic& getTraceTopicByName(const char* name);
  // A topic of any kind is registered under that key, case ignored.
  static bool hasTraceTopic(const char* name);
  // Sets the topic's level (DiagTopic::setGlobalLevel); returns the
  // previous level.
  TraceLevel setGlobalTraceLevel(TraceLevel level);
  void destroy() { m_Topic.destroy(); }

  DiagTopic m_Topic;
};

}  // namespace Diagnose

// The runtime's own topic: key "Basis", description "Basis operations",
// level Trace_Fatal; registered at start-up.
extern Diagnose::TraceTopic TRACE_BASIS;

#endif
