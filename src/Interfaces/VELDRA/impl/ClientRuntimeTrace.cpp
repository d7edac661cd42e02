// The client runtime's trace settings: option strings and property maps,
// the flag word, the settings the trace console stores and posts, the task
// trace contexts, the external trace writer and the trace writer calls.
#include <cstdlib>
#include <cstring>
#include <new>

#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "Interfaces/VELDRA/TraceVeldraWrapper.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ClientTraceOptions.hpp"
#include "Interfaces/tools/Configuration.hpp"

namespace VELDRA {

namespace {

// The component whose stored trace flags getTraceOptionsFromConfig asks Configuration for.
const char kComponent[] = "ODBC";
// Sent once to an external writer refused through KROSQL_EXTERNALWRITER_OFF; the size excludes the
// terminator.
const char kExternalWriterDisabled[] = "::EXTERNAL TRACE IS DISABLED";

// The calling thread's task trace context. It goes back to its allocator
// when the thread ends, unless the single-threaded runtime shares it.
struct ThreadTraceContext {
  Runtime::TaskTraceContext* context = nullptr;
  duz::allocator* allocator = nullptr;
  ~ThreadTraceContext();
};
// One per thread; its destructor runs when that thread ends.
thread_local ThreadTraceContext tlstasktracecontext;
// The context the destructor must not free. It is written with release order in
// keepTaskTraceContext and read with acquire order at thread exit.
Runtime::TaskTraceContext* s_keptContext = nullptr;

ThreadTraceContext::~ThreadTraceContext() {
  // A thread without a context, or whose context is the kept one, frees nothing.
  if (context == nullptr || context == __atomic_load_n(&s_keptContext, __ATOMIC_ACQUIRE)) return;
  allocator->deallocate(context);
  context = nullptr;
}

// Relaxed access for the stop rule's code and count, whose ordering rides on the release and
// acquire of stopOnError.
template <class T>
T loadRelaxed(const T& value) {
  return __atomic_load_n(&value, __ATOMIC_RELAXED);
}

template <class T>
void storeRelaxed(T& target, T value) {
  __atomic_store_n(&target, value, __ATOMIC_RELAXED);
}

}  // namespace

void ClientRuntime::keepTaskTraceContext(TaskTraceContext* context) {
  __atomic_store_n(&s_keptContext, context, __ATOMIC_RELEASE);
}

// ---- option strings and property maps --------------------------------------------

void ClientRuntime::setTraceOptions(const char* optionstring) {
  completeForkIfPending();
  // The current code and count are passed so a string without an 'e' token keeps them. read starts
  // with the rule off, so such a string also switches the rule off.
  const ClientTraceOptions o = ClientTraceOptions::read(optionstring, loadRelaxed(m_traceoptions.stopOnErrorCode),
                                                        loadRelaxed(m_traceoptions.stopOnErrorCount));
  // The rule's fields before the switch, so that a reader that sees it on
  // sees its code and count.
  if (o.errorCounterReset) storeRelaxed(m_errorcounter, int32_t(0));
  storeRelaxed(m_traceoptions.stopOnErrorCode, o.stopOnErrorCode);
  storeRelaxed(m_traceoptions.stopOnErrorCount, o.stopOnErrorCount);
  __atomic_store_n(&m_traceoptions.stopOnError, o.stopOnError, __ATOMIC_RELEASE);
  // The old word stays until the new one replaces it: the wrapper's level
  // follows the DEBUG bit also when it goes off.
  setTraceFlags(o.flags);
  m_tracewriter.setMaximumSize(o.maximumSize);
  // A zero word closes an open trace file, which is how stopTraceWriting ends writing.
  if (getTraceFlagWord() == 0 && m_tracewriter.isOpen()) m_tracewriter.close();
  updateTCPTimestamps();
}

void ClientRuntime::setTraceOptions(const PropertyMap& traceOptions) {
  completeForkIfPending();
  // Unlike the string overload, this leaves the maximum size and the stop rule as they are.
  Synchronization::UncheckedSystemMutexScope lock(static_cast<Synchronization::SystemMutex*>(m_lock));
  uint32_t word = 0;
  // DEBUG or LONG sets TRACE_SHORT with TRACE_DEBUG, replacing the word, so the later bits are
  // ORed onto it.
  if (traceOptions.get_bool("DEBUG", false) || traceOptions.get_bool("LONG", false)) word = TRACE_SHORT | TRACE_DEBUG;
  if (traceOptions.get_bool("SQL", false)) word |= TRACE_SQL;
  if (traceOptions.get_bool("APPLICATION", false)) word |= TRACE_APPLICATION;
  if (traceOptions.get_bool("API", false)) word |= TRACE_API;
  if (traceOptions.get_bool("PACKET", false)) word |= TRACE_PACKET;
  if (traceOptions.get_bool("DISTRIBUTION", false)) word |= TRACE_DISTRIBUTION;
  const char* filename = traceOptions.get("FILENAME", nullptr);
  // An absent or empty FILENAME clears the file name.
  m_tracewriter.setFileName(filename != nullptr && *filename != '\0' ? filename : nullptr);
  setTraceFlags(word);
}

void ClientRuntime::getTraceOptions(PropertyMap& traceOptions) {
  static const struct {
    const char* name;
    uint32_t bit;
  } kProperties[] = {{"DEBUG", TRACE_DEBUG}, {"PACKET", TRACE_PACKET},
                     {"SQL", TRACE_SQL},     {"APPLICATION", TRACE_APPLICATION},
                     {"API", TRACE_API},     {"DISTRIBUTION", TRACE_DISTRIBUTION}};
  const uint32_t word = getTraceFlagWord();
  // All six properties are written as "1" or "0". TRACE_SHORT has no entry, so a map set with LONG
  // reads back only as DEBUG.
  for (const auto& p : kProperties) traceOptions.put(p.name, (word & p.bit) != 0 ? "1" : "0");
  duz::string name(clientlib_allocator());
  m_tracewriter.getFileName(name);
  // With no file name, any FILENAME already in the map is left untouched.
  if (!name.empty()) traceOptions.put("FILENAME", name.c_str());
}

// A null string gives flags 0 and switches the stop rule off.
void ClientRuntime::stopTraceWriting() { setTraceOptions(static_cast<const char*>(nullptr)); }

// ---- the flag word --------------------------------------------------------------------

void ClientRuntime::setTraceFlags(uint32_t flags) {
  // The old word is read before storing so that only a change of the DEBUG bit reaches the
  // wrapper.
  const uint32_t old = getTraceFlagWord();
  if (((old ^ flags) & TRACE_DEBUG) != 0 && m_trace_veldra_wrapper.is_valid())
    m_trace_veldra_wrapper->setTraceLevel((flags & TRACE_DEBUG) != 0);
  storeFlags(flags);
  updateTCPTimestamps();
}

void ClientRuntime::addTraceFlags(uint32_t bits) {
  // Neither this nor removeTraceFlags tells the wrapper about the DEBUG bit, unlike setTraceFlags.
  __atomic_fetch_or(&m_traceoptions.flags, bits, __ATOMIC_RELAXED);
  updateTCPTimestamps();
}

void ClientRuntime::removeTraceFlags(uint32_t bits) {
  __atomic_fetch_and(&m_traceoptions.flags, ~bits, __ATOMIC_RELAXED);
  updateTCPTimestamps();
}

void ClientRuntime::updateTraceFlags(bool& on) {
  // on reflects the word before checkTraceUpdate applies any posted settings.
  on = getTraceFlagWord() != 0;
  checkTraceUpdate();
  updateTCPTimestamps();
}

bool ClientRuntime::getTCPTimestampSupport() {
  const uint32_t word = getTraceFlagWord();
  // Timestamps are wanted for SQL or distribution tracing, or while an external writer is enabled.
  // KROSQL_TCPTIMESTAMPS_OFF, set to anything, vetoes them.
  const bool wanted = (word & (TRACE_SQL | TRACE_DISTRIBUTION)) != 0 || ExternalWriterEnabled.load();
  return wanted && getenv("KROSQL_TCPTIMESTAMPS_OFF") == nullptr;
}

// Keeps the client library's switches in step with the flag word.
void ClientRuntime::updateTCPTimestamps() {
  TCPTimestampsEnabled.store(getTCPTimestampSupport());
  AnyTraceEnabled.store(getTraceFlagWord() != 0);
}

// ---- stored and posted settings ------------------------------------------------

void ClientRuntime::getTraceOptionsFromConfig() {
  char flags[1024];
  char errortext[128];
  flags[0] = '\0';
  errortext[0] = '\0';
  // A nonzero result leaves the current settings unchanged.
  if (Configuration::getTraceFlags(nullptr, kComponent, nullptr, flags, sizeof flags, errortext, sizeof errortext) != 0)
    return;
  // Terminates the buffer in case the call filled it entirely.
  flags[sizeof flags - 1] = '\0';
  setTraceOptions(flags);
}

void ClientRuntime::checkTraceUpdate() {
  completeForkIfPending();
  // Without the lock only the file's update count is read (an atomic load of
  // the mapping); the handle's own count is read and written under it.
  if (m_sharedmem.getUpdateCount() == __atomic_load_n(&m_seenUpdateCount, __ATOMIC_ACQUIRE)) return;
  TraceSharedMemory::LockedScope lock(m_sharedmem);
  // The console's settings are applied only when this handle's read count is behind, then the
  // handle is marked as caught up.
  if (m_sharedmem.isMyReadCountLower()) {
    applyPostedTraceSettings();
    m_sharedmem.updateMyReadCount();
  }
  noteUpdateCountRead();
}

void ClientRuntime::applyPostedTraceSettings() {
  const char* posted = m_sharedmem.getMyFlags();
  // No slot, or one starting with 'R', makes the runtime reread the stored settings.
  if (posted == nullptr || posted[0] == 'R') {
    getTraceOptionsFromConfig();
    return;
  }
  // The console may rewrite the slot meanwhile: work on a copy.
  char flags[TraceSharedMemory::FLAGS_SIZE];
  strncpy(flags, posted, sizeof flags - 1);
  flags[sizeof flags - 1] = '\0';
  // 'R' is tested again on the copy, since the slot may have changed after the first look.
  if (flags[0] == 'R')
    getTraceOptionsFromConfig();
  else
    setTraceOptions(flags);
}

void ClientRuntime::noteUpdateCountRead() {
  // When the file moved on after updateMyReadCount, the handle is behind
  // again and the next check comes back here.
  const int32_t now = m_sharedmem.getUpdateCount();
  // The seen count is stored only once the handle has caught up; otherwise the fast path keeps
  // missing and the next check retries.
  if (!m_sharedmem.isMyReadCountLower()) __atomic_store_n(&m_seenUpdateCount, now, __ATOMIC_RELEASE);
}

// ---- task trace contexts --------------------------------------------------------------

Runtime::TaskTraceContext* ClientRuntime::getTaskTraceContext() {
  // With tracing off, no context is created or returned.
  if (getTraceFlagWord() == 0) return nullptr;
  TaskTraceContext* context = tlstasktracecontext.context;
  // Created lazily, once per thread, then refreshed from the current options on every call.
  if (context == nullptr) context = createTaskTraceContext();
  setCurrentFlagsInTraceContext(context);
  return context;
}

Runtime::TaskTraceContext* ClientRuntime::createTaskTraceContext() {
  duz::allocator& allocator = global_allocator();
  TaskTraceContext* context = static_cast<TaskTraceContext*>(allocator.allocate(sizeof(TaskTraceContext)));
  memset(context, 0, sizeof(*context));
  context->currentEntry = nullptr;
  context->hex = false;
  context->inputlength = 0;
  context->encoding = VELDRA_StringEncodingType::Ascii;
  context->indent = 0;
  context->flags = 0;
  // The limit 1000 holds only until setCurrentFlagsInTraceContext overwrites it from the options,
  // as getTaskTraceContext does at once.
  context->traceableLimit = 1000;
  context->pos = 0;
  // The allocator is recorded so the thread-exit destructor returns the memory to it.
  tlstasktracecontext.allocator = &allocator;
  tlstasktracecontext.context = context;
  return context;
}

void ClientRuntime::setCurrentFlagsInTraceContext(TaskTraceContext* context) {
  if (context == nullptr) return;
  context->flags = getTraceFlagWord();
  context->traceableLimit = loadRelaxed(m_traceoptions.traceableLimit);
}

bool ClientRuntime::incrementErrorCounter(int32_t code) {
  if (!__atomic_load_n(&m_traceoptions.stopOnError, __ATOMIC_ACQUIRE) ||
      code != loadRelaxed(m_traceoptions.stopOnErrorCode))
    return false;
  // With code 100 and count 3, the third matching error returns true, and so does every later one,
  // since the counter grows until an 'e' token resets it.
  const int32_t count = __atomic_add_fetch(&m_errorcounter, 1, __ATOMIC_RELAXED);
  return count >= loadRelaxed(m_traceoptions.stopOnErrorCount);
}

// ---- writers -----------------------------------------------------------------------------

Runtime::TraceContext* ClientRuntime::getTraceContext() { return &m_tracewriter; }

void ClientRuntime::write(const char* text, size_t length) { m_tracewriter.write(text, length); }

void ClientRuntime::writeln(const char* text, size_t length) {
  // The writer's scope is held across both writes.
  TraceWriter::Scope together(m_tracewriter);
  m_tracewriter.write(text, length);
  m_tracewriter.write("\n", 1);
}

void ClientRuntime::flushTrace() { m_tracewriter.flush(); }

void ClientRuntime::closeTraceWriter() { m_tracewriter.close(); }

bool ClientRuntime::existsExternalTracewriter() {
  return __atomic_load_n(&m_external_tracewriter, __ATOMIC_ACQUIRE) != nullptr;
}

void ClientRuntime::setExternalTracewriter(ExternalTraceWriter writer) {
  __atomic_store_n(&m_external_tracewriter, writer, __ATOMIC_RELEASE);
  // With KROSQL_EXTERNALWRITER_OFF set, the writer receives the disabled notice once and is then
  // cleared, so ExternalWriterEnabled ends false.
  if (writer != nullptr && getenv("KROSQL_EXTERNALWRITER_OFF") != nullptr) {
    writer(kExternalWriterDisabled, sizeof kExternalWriterDisabled - 1);
    __atomic_store_n(&m_external_tracewriter, static_cast<ExternalTraceWriter>(nullptr), __ATOMIC_RELEASE);
  }
  ExternalWriterEnabled.store(existsExternalTracewriter());
}

void ClientRuntime::callExternalTracewriter(const char* text, size_t length) {
  ExternalTraceWriter writer = __atomic_load_n(&m_external_tracewriter, __ATOMIC_ACQUIRE);
  // Both the stored writer and the enabled switch must agree before a call.
  if (writer != nullptr && ExternalWriterEnabled.load()) writer(text, length);
}

}  // namespace VELDRA
