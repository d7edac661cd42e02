#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "BasisClient/System/UX.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/exception"

namespace VELDRA {

namespace {

const char kFile[] = __FILE__;
const int32_t kTotalSize = 26656;

// Owner value of a part while clearDeadParts empties it: never a process id,
// and counted as alive so that nobody claims the part meanwhile.
const int32_t kClearing = INT32_MIN;

[[noreturn]] void throwFileError(int line, const char* path, const char* call, int rc) {
  duz::exception e(kFile, line, ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE);
  e << duz::msgarg_text("file", path, false) << duz::msgarg_sysrc(rc);
  if (call != nullptr) e << duz::msgarg_text("call", call, false);
  duz::tThrow(e);
}

// A process id that no live process has. Values below 0 are no process ids:
// such a part (foreign bytes) is free to take.
bool isProcessDead(int32_t pid) {
  if (pid == 0 || pid == kClearing) return false;
  if (pid < 0) return true;
  if (::kill(pid_t(pid), 0) == 0) return false;
  return errno == ESRCH;
}

int32_t ownProcessID() {
  static int32_t s_pid = -1;
  int32_t pid = __atomic_load_n(&s_pid, __ATOMIC_RELAXED);
  if (pid == -1) {
    pid = System::ProcessInformation::getProcessID();
    __atomic_store_n(&s_pid, pid, __ATOMIC_RELAXED);
  }
  return pid;
}

int32_t load(const int32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

bool compareAndSwap(int32_t& word, int32_t expected, int32_t desired) {
  return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// The length of a part's flags: foreign bytes may lack a terminator.
size_t flagsLength(const TraceSharedMemory::Part& part) {
  return strnlen(part.flags, TraceSharedMemory::FLAGS_SIZE - 1);
}

}  // namespace

TraceSharedMemory::TraceSharedMemory()
    : m_header(nullptr),
      m_ownpart(nullptr),
      m_readCount(0),
      m_sharedmemorypath(clientlib_allocator()),
      m_profilepath_opened(false),
      m_user(clientlib_allocator()),
      m_hostname(clientlib_allocator()) {
  memset(m_component, 0, sizeof(m_component));
}

TraceSharedMemory::~TraceSharedMemory() { detach(); }

size_t TraceSharedMemory::getTotalSize() { return size_t(kTotalSize); }

void TraceSharedMemory::attach(const char* component, const char* hostname) {
  if (m_header != nullptr) duz::tThrow(duz::exception(kFile, __LINE__, ERR_VELDRA_TRACESHM_ALREADY_ATTACHED));
  // A file made under its temporary name is put in place or removed by the
  // call that made it.
  const System::UX::CancelHold hold;
  m_sharedmemorypath.clear();
  duz::string host(hostname != nullptr ? hostname : "", clientlib_allocator());
  SecureStore::UserProfile::getUserProfilePath(m_sharedmemorypath, host, false, false);
  m_sharedmemorypath += "/";
  m_sharedmemorypath += component != nullptr ? component : "";
  m_sharedmemorypath += ".shm";
  attachToCurrentPath();
}

void TraceSharedMemory::attach(const char* component, const char* hostname, const char* user) {
  if (m_header != nullptr) duz::tThrow(duz::exception(kFile, __LINE__, ERR_VELDRA_TRACESHM_ALREADY_ATTACHED));
  (void)component;
  if (hostname != nullptr) m_hostname.assign(hostname);
  if (user != nullptr) m_user.assign(user);
  m_sharedmemorypath.clear();
  SecureStore::UserProfile::openUserProfilePath(m_sharedmemorypath, m_user, m_hostname, false);
  // Not reached on this platform: the call above refuses another user.
  m_profilepath_opened = true;
}

void TraceSharedMemory::detach() {
  m_spinlock.tryLock();  // held or not: held now, by nobody
  m_spinlock.unlock();
  m_ownpart = nullptr;
  m_header = nullptr;
  m_mappedmemory.reset();
  if (m_profilepath_opened) {
    m_profilepath_opened = false;
    try {
      SecureStore::UserProfile::closeUserProfilePath(m_user, m_hostname, false);
    } catch (const duz::exception& e) {
      e.mark_processed();
    }
  }
}

bool TraceSharedMemory::isSharedMemoryFileValid() {
  System::UX::statt st;
  return System::UX::stat(m_sharedmemorypath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == kTotalSize;
}

void TraceSharedMemory::attachToCurrentPath() {
  // A file that another process replaces meanwhile is of the right size too:
  // every file this code puts in place is.
  for (int attempt = 0; attempt < 3 && !isSharedMemoryFileValid(); ++attempt) {
    System::UX::statt st;
    const bool exists = System::UX::lstat(m_sharedmemorypath.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throwFileError(__LINE__, m_sharedmemorypath.c_str(), "stat", errno);
    createShmFile(exists);
  }
  // Mapping a shorter file would fault on first access: give up instead.
  if (!isSharedMemoryFileValid()) throwFileError(__LINE__, m_sharedmemorypath.c_str(), nullptr, EINVAL);
  System::MemoryMappingHandle mapping = System::MemoryMapping::open(
      clientlib_allocator(), m_sharedmemorypath.c_str(), getTotalSize(), 0, System::MemoryMapping::FLAG_READ_WRITE);
  m_mappedmemory = mapping;
  m_header = static_cast<Header*>(m_mappedmemory->getAddress());
  if (load(m_header->version) != VERSION) initializeSharedMemoryHeader();
}

void TraceSharedMemory::initializeSharedMemoryHeader() {
  if (m_header == nullptr) return;
  // The header's lock word is not copied into m_spinlock: nobody takes it,
  // and foreign bytes there must not leave this handle's lock held.
  __atomic_store_n(&m_header->totalSize, kTotalSize, __ATOMIC_RELAXED);
  __atomic_store_n(&m_header->globalReRead, 1, __ATOMIC_RELAXED);
  __atomic_store_n(&m_header->initialized, 1, __ATOMIC_RELAXED);
  __atomic_store_n(&m_header->version, int32_t(VERSION), __ATOMIC_RELEASE);
}

// Builds the file complete (zero parts, initialised header, mode 0600) under
// a temporary name beside it, then puts it in place: a missing file by
// link, which fails when another process was first (its file is kept); a
// file of another size by rename, so that processes that have the old one
// mapped keep their pages instead of dying on a truncated mapping.
void TraceSharedMemory::createShmFile(bool replace) {
  const char* path = m_sharedmemorypath.c_str();
  duz::string temporary(m_sharedmemorypath, clientlib_allocator());
  temporary += ".XXXXXX";
  // Close-on-exec from the start: a program started meanwhile by another
  // thread never inherits it.
  int created;
  while ((created = ::mkostemp(&temporary[0], O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  const System::UX::Descriptor file(created);
  if (file.get() < 0) throwFileError(__LINE__, path, nullptr, errno);
  struct Unlinker {
    const char* name;
    ~Unlinker() {
      if (name != nullptr) System::UX::unlink(name);
    }
  } unlinker{temporary.c_str()};

  static char s_zero[HEADER_SIZE];
  Header header;
  memset(&header, 0, sizeof(header));
  header.totalSize = kTotalSize;
  header.version = VERSION;
  header.globalReRead = 1;
  header.initialized = 1;
  char first[HEADER_SIZE];
  memset(first, 0, sizeof(first));
  memcpy(first, &header, sizeof(header));
  if (System::UX::writeFull(file.get(), first, sizeof(first)) != ssize_t(sizeof(first)))
    throwFileError(__LINE__, path, "fwrite", errno);
  for (int32_t done = HEADER_SIZE; done < kTotalSize;) {
    const size_t chunk = size_t(kTotalSize - done) < sizeof(s_zero) ? size_t(kTotalSize - done) : sizeof(s_zero);
    if (System::UX::writeFull(file.get(), s_zero, chunk) != ssize_t(chunk))
      throwFileError(__LINE__, path, "fwrite", errno);
    done += int32_t(chunk);
  }
  validateAndAdjustPermissions(file.get(), path);

  if (replace) {
    // Only a file that is still of another size is replaced.
    if (isSharedMemoryFileValid()) return;
    if (System::UX::rename(temporary.c_str(), path) != 0) throwFileError(__LINE__, path, nullptr, errno);
    unlinker.name = nullptr;
  } else if (::link(temporary.c_str(), path) != 0 && errno != EEXIST) {
    throwFileError(__LINE__, path, nullptr, errno);
  }
}

void TraceSharedMemory::validateAndAdjustPermissions(int fd, const char* path) {
  System::UX::statt st;
  if (System::UX::fstat(fd, &st) != 0) throwFileError(__LINE__, path, "stat", errno);
  if ((st.st_mode & 07777) == 0600) return;
  if (System::UX::fchmod(fd, 0600) != 0) throwFileError(__LINE__, path, "chmod", errno);
}

bool TraceSharedMemory::isMyReadCountLower() const {
  return m_header != nullptr && m_readCount != load(m_header->updateCount);
}

const char* TraceSharedMemory::getMyFlags() {
  Part* part = getPart();
  if (part == nullptr) return nullptr;
  // The own part: its last byte is always a terminator for flags written
  // here, so this only mends foreign bytes.
  if (part->flags[FLAGS_SIZE - 1] != '\0') part->flags[FLAGS_SIZE - 1] = '\0';
  return part->flags;
}

void TraceSharedMemory::updateMyReadCount() {
  if (m_header == nullptr) return;
  m_readCount = load(m_header->updateCount);
  if (Part* part = getPart()) __atomic_store_n(&part->readCount, m_readCount, __ATOMIC_RELEASE);
}

int32_t TraceSharedMemory::getUpdateCount() const { return m_header != nullptr ? load(m_header->updateCount) : 0; }

int32_t TraceSharedMemory::getVersion() const { return m_header != nullptr ? load(m_header->version) : 0; }

void TraceSharedMemory::incUpdateCount() {
  if (m_header == nullptr) return;
  int32_t old = load(m_header->updateCount);
  // Wraps at 32 bits, computed without signed overflow.
  while (!__atomic_compare_exchange_n(&m_header->updateCount, &old, int32_t(uint32_t(old) + 1u), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
  }
}

bool TraceSharedMemory::getFlags(int32_t pid, duz::string& flags) {
  Part* part = getPart(pid, false);
  if (part == nullptr) return false;
  char copy[FLAGS_SIZE];
  const size_t length = flagsLength(*part);
  memcpy(copy, part->flags, length);
  copy[length] = '\0';
  flags.assign(copy);
  return true;
}

bool TraceSharedMemory::setFlags(int32_t pid, const char* flags) {
  if (m_header == nullptr || flags == nullptr) return false;
  const size_t length = strnlen(flags, FLAGS_SIZE);
  if (length >= size_t(FLAGS_SIZE)) return false;
  Part* part = getPart(pid, true);
  if (part == nullptr) return false;
  memcpy(part->flags, flags, length + 1);
  return true;
}

TraceSharedMemory::Part* TraceSharedMemory::getAllParts() {
  if (m_header == nullptr) return nullptr;
  return reinterpret_cast<Part*>(reinterpret_cast<char*>(m_header) + HEADER_SIZE);
}

void TraceSharedMemory::clearDeadParts() {
  Part* parts = getAllParts();
  if (parts == nullptr) return;
  for (int i = 0; i < NUM_PARTS; ++i) {
    Part& part = parts[i];
    const int32_t owner = load(part.processID);
    if (owner == 0 || !isProcessDead(owner)) continue;
    // Marked first, so that no console claims the part while it is emptied.
    if (!compareAndSwap(part.processID, owner, kClearing)) continue;
    __atomic_store_n(&part.readCount, 0, __ATOMIC_RELAXED);
    memset(part.flags, 0, sizeof(part.flags));
    __atomic_store_n(&part.processID, 0, __ATOMIC_RELEASE);
  }
}

TraceSharedMemory::Part* TraceSharedMemory::getPart() {
  if (m_ownpart != nullptr) return m_ownpart;
  m_ownpart = getPart(ownProcessID(), false);
  return m_ownpart;
}

TraceSharedMemory::Part* TraceSharedMemory::getPart(int32_t pid, bool create) {
  Part* parts = getAllParts();
  if (parts == nullptr || pid == 0) return nullptr;
  for (int i = 0; i < NUM_PARTS; ++i)
    if (load(parts[i].processID) == pid) return &parts[i];
  return create ? createPart(pid) : nullptr;
}

TraceSharedMemory::Part* TraceSharedMemory::createPart(int32_t pid) {
  Part* parts = getAllParts();
  if (parts == nullptr || pid == 0) return nullptr;
  for (int i = 0; i < NUM_PARTS; ++i) {
    Part& part = parts[i];
    const int32_t owner = load(part.processID);
    if (owner == pid) return &part;  // another console claimed it meanwhile
    if (owner != 0 && !isProcessDead(owner)) continue;
    // Claimed only if the owner is still the one tested: two consoles never
    // take one part. When the other console took it for the same process,
    // that is this process's part.
    int32_t found = owner;
    if (__atomic_compare_exchange_n(&part.processID, &found, pid, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE) ||
        found == pid)
      return &part;
  }
  return nullptr;
}

}  // namespace VELDRA
