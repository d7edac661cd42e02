// System::MemoryMapping: an existing file, or a window of it, mapped into
// memory for as long as a reference to the mapping exists.
//
// The trace control file is mapped whole, read-write and shared, by the
// trace console and by every client process, 32-bit and 64-bit alike: all
// see the same bytes. Offsets are 64-bit on every build.
#ifndef BASISCLIENT_SYSTEM_MEMORYMAPPING_HPP
#define BASISCLIENT_SYSTEM_MEMORYMAPPING_HPP

#include <cstddef>
#include <cstdint>

#include "duz/allocator"

namespace System {

// The page size (getpagesize), read once.
size_t getSystemPageSize();

class MemoryMapping;
typedef duz::refcounted_handle<MemoryMapping> MemoryMappingHandle;

class MemoryMapping : public duz::allocated_refcounted {
 public:
  enum {
    FLAG_ACC_SHARED = 0,
    FLAG_ACC_PRIVATE = 2,  // changes stay private to this process
    FLAG_READ_ONLY = 0,
    FLAG_READ_WRITE = 4,
    FLAG_EXECUTE = 8
  };

  // Maps length bytes of the existing file from byte offset on; a length of
  // all ones maps up to the end of the file. The mapping starts on the page
  // boundary below offset; getAddress() points at offset's byte. Raises
  // duz::exception ERR_SYS_MEMORYMAP_OPEN_ERR (name, sysrc, sysmsg) when the
  // file cannot be opened or mapped; an offset beyond the end of the file
  // with a length of all ones is EINVAL. Returns the only reference. Acts on
  // no cancel (pthread_cancel) while it runs.
  static MemoryMappingHandle open(duz::allocator& alloc, const char* filename, size_t length,
                                  int64_t offset, int flags);

  void* getAddress() const { return static_cast<char*>(m_pBase) + m_InPageOffset; }
  bool isPrivate() const { return (m_Flags & FLAG_ACC_PRIVATE) != 0; }
  bool isWritable() const { return (m_Flags & FLAG_READ_WRITE) != 0; }
  bool isExecutable() const { return (m_Flags & FLAG_EXECUTE) != 0; }
  // The requested length (after "to the end of the file" was resolved).
  size_t getSize() const { return m_Length; }

  // Writes the mapped pages back to the file and waits for it. A private or
  // read-only mapping raises ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR (base,
  // length, flags) and writes nothing; a failing msync raises
  // ERR_SYS_MEMORYMAP_FLUSH_ERR (base, length, sysrc, sysmsg).
  void flushMapping() const;

  // Unmaps; a failure is traced, never thrown.
  ~MemoryMapping() override;

  MemoryMapping(const MemoryMapping&) = delete;
  MemoryMapping& operator=(const MemoryMapping&) = delete;

 private:
  MemoryMapping(duz::allocator& alloc, void* base, size_t inPageOffset, size_t length,
                int flags)
      : duz::allocated_refcounted(alloc),
        m_pBase(base),
        m_InPageOffset(inPageOffset),
        m_Length(length),
        m_Flags(flags) {}
  size_t mappedSize() const { return m_InPageOffset + m_Length; }

  void* m_pBase;            // page-aligned start; null when nothing is mapped
  size_t m_InPageOffset;    // distance of the requested offset from m_pBase
  size_t m_Length;          // requested length
  int m_Flags;
};

}  // namespace System

#endif
