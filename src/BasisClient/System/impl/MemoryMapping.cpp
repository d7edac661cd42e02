// Memory-mapped files.
#include "BasisClient/System/MemoryMapping.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/System/UX.hpp"
#include "duz/exception"
#include "duz/mem_ref"

namespace System {

// The first caller stores the size. Concurrent first calls all store the same getpagesize() value,
// so relaxed ordering only risks a repeated query.
size_t getSystemPageSize() {
  static size_t s_pageSize = 0;
  size_t size = __atomic_load_n(&s_pageSize, __ATOMIC_RELAXED);
  if (size == 0) {
    size = size_t(::getpagesize());
    __atomic_store_n(&s_pageSize, size, __ATOMIC_RELAXED);
  }
  return size;
}

namespace {

[[noreturn]] __attribute__((noinline)) void throwOpenError(const char* file, int line,
                                                           const char* filename, int err) {
  // Records the caller's return address alongside the file name and system error number.
  duz::exception e(file, line, System::ERR_SYS_MEMORYMAP_OPEN_ERR, __builtin_return_address(0));
  e << duz::msgarg_text("name", filename, false) << duz::msgarg_sysrc(err);
  duz::tThrow(e);
}

}  // namespace

MemoryMappingHandle MemoryMapping::open(duz::allocator& alloc, const char* filename,
                                        size_t length, int64_t offset, int flags) {
  const size_t page = getSystemPageSize();
  // A negative offset fails with EINVAL before any file is opened.
  if (offset < 0) throwOpenError(__FILE__, __LINE__, filename, EINVAL);
  const UX::CancelHold hold;
  const int fd = UX::open(filename, ((flags & FLAG_READ_WRITE) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throwOpenError(__FILE__, __LINE__, filename, errno);
  // Closes the descriptor when open() returns or throws; an established mapping stays valid after
  // its descriptor is closed.
  const UX::Descriptor closer(fd);

  // size_t(-1) means "up to end of file". An offset past the end, or a remainder too large for
  // size_t, fails with EINVAL.
  if (length == size_t(-1)) {
    const int64_t end = UX::lseek(fd, 0, SEEK_END);
    if (end < 0) throwOpenError(__FILE__, __LINE__, filename, errno);
    if (end < offset || uint64_t(end - offset) > uint64_t(SIZE_MAX))
      throwOpenError(__FILE__, __LINE__, filename, EINVAL);
    length = size_t(end - offset);
  }
  // mmap needs a page-aligned file offset. With a 4096-byte page and offset 10000, inPage is 1808,
  // fileOffset is 8192, and the mapping covers 1808 + length bytes.
  const size_t inPage = size_t(uint64_t(offset) % page);
  const int64_t fileOffset = offset - int64_t(inPage);
  if (length > SIZE_MAX - inPage) throwOpenError(__FILE__, __LINE__, filename, EINVAL);
  const size_t mapped = inPage + length;

  int prot = PROT_READ;
  if (flags & FLAG_READ_WRITE) prot |= PROT_WRITE;
  if (flags & FLAG_EXECUTE) prot |= PROT_EXEC;
  // A private mapping is copy-on-write, so writes never reach the file.
  const int sharing = (flags & FLAG_ACC_PRIVATE) ? MAP_PRIVATE : MAP_SHARED;
  void* base = UX::mmap(nullptr, mapped, prot, sharing, fd, fileOffset);
  if (base == MAP_FAILED) throwOpenError(__FILE__, __LINE__, filename, errno);

  MemoryMappingHandle handle;
  try {
    new (handle.mem_ref(), alloc, sizeof(MemoryMapping))
        MemoryMapping(alloc, base, inPage, length, flags);
  } catch (...) {
    // If building the MemoryMapping object throws, the region is unmapped so it is not leaked.
    UX::munmap(base, mapped);
    throw;
  }
  return handle;
}

void MemoryMapping::flushMapping() const {
  // Only shared, writable mappings can be flushed; any other kind raises an error instead of
  // calling msync.
  if (isPrivate() || !isWritable()) {
    duz::exception e(__FILE__, __LINE__, System::ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR);
    e << duz::msgarg_ptr("base", m_pBase)
      << duz::message_argument<unsigned long long>("length", mappedSize())
      << duz::message_argument<int>("flags", m_Flags);
    duz::tThrow(e);
  }
  if (::msync(m_pBase, mappedSize(), MS_SYNC) != 0) {
    const int err = errno;
    duz::exception e(__FILE__, __LINE__, System::ERR_SYS_MEMORYMAP_FLUSH_ERR);
    e << duz::msgarg_ptr("base", m_pBase)
      << duz::message_argument<unsigned long long>("length", mappedSize())
      << duz::msgarg_sysrc(err);
    duz::tThrow(e);
  }
}

MemoryMapping::~MemoryMapping() {
  if (m_pBase == nullptr) return;
  // A failed unmap is written to the trace rather than thrown, because this runs in a destructor.
  if (UX::munmap(m_pBase, mappedSize()) != 0) {
    const int err = errno;
    Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    ts << "Unmap failed (~MemoryMapping()): RC=" << err << ", length=" << (unsigned long long)mappedSize()
       << ", base=" << static_cast<const void*>(m_pBase);
  }
}

}  // namespace System
