// Handle on the trace control file shared by the console and client processes.
//
// The file "<profile directory>/<component>.shm" is mapped shared and
// writable by the console and by every client process, 32-bit and 64-bit
// alike, so its layout uses fixed-width fields only, in native byte order:
//
//   offset  size  field
//   0       4     updateCount   raised by 1 for each announced change
//   4       4     totalSize     26656
//   8       4     version       1
//   12      4     globalReRead  1
//   16      4     initialized   1
//   20      4     spinLock      never taken; stays 0
//   24      232   reserved, zero
//   256 + 264*i   part i (i = 0 .. 99):
//       0   4     processID     owner; 0 = free
//       4   4     readCount     update count the owner last acknowledged
//       8   256   flags         NUL-terminated trace flag string, or "R"
//
// Processes share no lock: the update count and a part's owner change only
// by 32-bit compare-and-swap on the mapping. The file is never truncated or
// re-created in place while others may have it mapped: a missing or
// wrong-sized file is built at full size under a temporary name and moved
// into place.
#ifndef INTERFACES_VELDRA_IMPL_TRACESHAREDMEMORY_HPP
#define INTERFACES_VELDRA_IMPL_TRACESHAREDMEMORY_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Synchronization/SpinLock.hpp"
#include "BasisClient/System/MemoryMapping.hpp"
#include "duz/string"

namespace VELDRA {

class TraceSharedMemory {
 public:
  // Profile request carried in a trace flag string; 32 bits wherever stored.
  enum ProfileAction : int32_t { PROFILE_NOTSET = 0, PROFILE_RESET = 1, PROFILE_COLLECT = 2 };

  enum { HEADER_SIZE = 256, NUM_PARTS = 100, FLAGS_SIZE = 256, VERSION = 1 };

  struct Header {
    int32_t updateCount;
    int32_t totalSize;
    int32_t version;
    int32_t globalReRead;
    int32_t initialized;
    uint32_t spinLock;
  };

  struct Part {
    int32_t processID;
    int32_t readCount;
    char flags[FLAGS_SIZE];
  };

  // Holds a handle's m_spinlock for its lifetime.
  class LockedScope {
   public:
    explicit LockedScope(TraceSharedMemory& memory) : m_memory(&memory) { m_memory->m_spinlock.lock(); }
    ~LockedScope() { m_memory->m_spinlock.unlock(); }
    LockedScope(const LockedScope&) = delete;
    LockedScope& operator=(const LockedScope&) = delete;

   private:
    TraceSharedMemory* m_memory;
  };

  TraceSharedMemory();
  ~TraceSharedMemory();
  TraceSharedMemory(const TraceSharedMemory&) = delete;
  TraceSharedMemory& operator=(const TraceSharedMemory&) = delete;

  // Maps the calling user's file for component (null: an empty name part)
  // in the profile directory of hostname (null: none), creating it when
  // missing or of another size. Raises 200303 when already attached, 200302
  // when the file cannot be made, the mapping error 2050030, or the errors
  // of the profile directory; the handle then stays unattached. Acts on no
  // cancel (pthread_cancel) while it runs.
  void attach(const char* component, const char* hostname);
  // The form for another user: refused with 91007 (unless already attached:
  // 200303).
  void attach(const char* component, const char* hostname, const char* user);
  // Frees the lock, forgets the parts and releases the mapping; the
  // process's part stays in the file.
  void detach();

  // Attached and the file's update count differs from the one read last.
  bool isMyReadCountLower() const;
  // The own part's flags; null when unattached or the process has none.
  const char* getMyFlags();
  // Acknowledges the file's update count, in the handle and the own part.
  void updateMyReadCount();
  int32_t getUpdateCount() const;
  int32_t getVersion() const;
  // Raises the update count by one (compare-and-swap; wraps at 32 bits).
  void incUpdateCount();
  // The flags of pid's part into flags (at most 255 characters); false when
  // unattached or pid has no part. No part is created.
  bool getFlags(int32_t pid, duz::string& flags);
  // Copies flags into pid's part, claiming a free or dead part when pid has
  // none. False when unattached, flags is null or has 256 characters or
  // more, or all parts belong to live processes.
  bool setFlags(int32_t pid, const char* flags);
  static size_t getTotalSize();
  // The first of the NUM_PARTS parts; null when unattached.
  Part* getAllParts();
  // Frees every part whose owner has ended.
  void clearDeadParts();

  // Local to this handle: orders the steps of one process's users.
  Synchronization::impl::SpinLock m_spinlock;

 private:
  Part* getPart();
  Part* getPart(int32_t pid, bool create);
  Part* createPart(int32_t pid);
  bool isSharedMemoryFileValid();
  void createShmFile(bool replace);
  void validateAndAdjustPermissions(int fd, const char* path);
  void initializeSharedMemoryHeader();
  void attachToCurrentPath();

  Header* m_header;
  Part* m_ownpart;
  int32_t m_readCount;
  char m_component[64];
  duz::string m_sharedmemorypath;
  bool m_profilepath_opened;
  duz::string m_user;
  duz::string m_hostname;
  System::MemoryMappingHandle m_mappedmemory;
};

static_assert(sizeof(TraceSharedMemory::Header) == 24, "header fields");
static_assert(offsetof(TraceSharedMemory::Header, spinLock) == 20, "header layout");
static_assert(sizeof(TraceSharedMemory::Part) == 264, "part size");
static_assert(offsetof(TraceSharedMemory::Part, flags) == 8, "part layout");
static_assert(TraceSharedMemory::HEADER_SIZE + TraceSharedMemory::NUM_PARTS * sizeof(TraceSharedMemory::Part) ==
                  26656,
              "file size");

}  // namespace VELDRA

#endif
