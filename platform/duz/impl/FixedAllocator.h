// duz::impl::FixedAllocator: pools of equal-sized blocks carved out of
// chunks that a backing allocator supplies, and the placeholder statistics
// record that allocators without statistics hand out.
//
// Every block is preceded by one word that names its chunk while the block
// is in use; the chunk names its pool and through it the block size. A free
// block's word links it to the next free block of its chunk. Chunks with free
// blocks are kept at the front of the pool's list, so an allocation looks at
// the first chunk only. Not thread-safe: the owner serialises calls.
#ifndef PLATFORM_DUZ_IMPL_FIXEDALLOCATOR_H
#define PLATFORM_DUZ_IMPL_FIXEDALLOCATOR_H

#include <cstddef>
#include <cstdint>

#include "duz/allocator"

namespace duz {
namespace impl {

// The one shared record returned by getStatistics of allocators that keep
// no statistics.
allocator_statistics& getFakedAllocatorStatistics();

class FixedAllocator {
 public:
  // One allocation of the pool's chunk size: this header, then the slots.
  struct Chunk {
    FixedAllocator* owner_;
    Chunk* next_;
    Chunk* prev_;
    void** free_;     // word of the first free slot; null when full
    uint32_t used_;   // blocks handed out

    // Returns block (from allocateNoThrow of any pool) to its pool. A chunk
    // left empty goes back to the backing allocator unless the pool keeps
    // empty chunks.
    static void deallocate(void* block, size_t alloc_size, allocator* backing, const char* name);
  };

  // Blocks of usable_size bytes, chunks of alloc_size bytes (more when one
  // block would not fit); keep_empty keeps an emptied chunk for reuse.
  FixedAllocator(size_t usable_size, size_t alloc_size, bool keep_empty);
  FixedAllocator(const FixedAllocator&) = delete;
  FixedAllocator& operator=(const FixedAllocator&) = delete;

  // A block of usableSize() bytes aligned like a pointer; null when the
  // backing allocator has no memory for a new chunk.
  void* allocateNoThrow(allocator* backing, const char* name);
  // Returns every chunk, used or not, to the backing allocator.
  void destroyFixedAllocator(allocator* backing, const char* name);

  // The slot: the usable size plus the word in front of it (and padding to
  // pointer alignment on builds with 8-byte pointers).
  size_t blockSize() const { return stride_; }
  size_t usableSize() const { return stride_ - sizeof(void*); }
  size_t chunkCount() const { return chunks_; }

  // The pool that block came from.
  static FixedAllocator& poolOf(void* block) { return *chunkOf(block)->owner_; }
  // The word in front of a block: its chunk while in use.
  static Chunk* chunkOf(void* block) { return static_cast<Chunk*>(static_cast<void**>(block)[-1]); }

 private:
  Chunk* newChunk_(allocator* backing);
  void unlink_(Chunk* c);
  void pushFront_(Chunk* c);
  void pushBack_(Chunk* c);

  uint32_t stride_;
  uint32_t alloc_size_;
  uint32_t per_chunk_;
  Chunk* head_;
  Chunk* tail_;
  uint32_t chunks_;
  bool keep_empty_;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FixedAllocator) == 28, "seven words on i386");
#endif

}  // namespace impl
}  // namespace duz

#endif
