/*
 * Hands out fixed-size blocks carved from chunks taken from a backing allocator. Each chunk is a
 * Chunk header followed by per_chunk_ slots of stride_ bytes. A free slot's first word links to
 * the next free slot; an allocated slot's first word points back to its chunk, and the caller gets
 * the address one word later. Chunks form a doubly linked list with chunks that have room at the
 * front and full ones at the back. That is why allocateNoThrow inspects only head_, and why
 * Chunk::deallocate finds its chunk from the block's hidden word.
 */
#include "duz/impl/FixedAllocator.h"

namespace duz {
namespace impl {

namespace {
const size_t kWord = sizeof(void*);
// The slots start after the chunk header, at pointer alignment plus a word.
const size_t kHeader = (sizeof(FixedAllocator::Chunk) + kWord - 1) / kWord * kWord;
}  // namespace

allocator_statistics& getFakedAllocatorStatistics() {
  static allocator_statistics record;
  return record;
}

// The stride is the usable size plus one link word, rounded up to whole words. For example, usable
// 20 with 8-byte words gives (20+8+7)/8*8 = 32.
FixedAllocator::FixedAllocator(size_t usable_size, size_t alloc_size, bool keep_empty)
    : stride_(static_cast<uint32_t>((usable_size + kWord + kWord - 1) / kWord * kWord)),
      alloc_size_(0),
      per_chunk_(0),
      head_(nullptr),
      tail_(nullptr),
      chunks_(0),
      keep_empty_(keep_empty) {
  // Example: alloc_size 1024, kHeader 40 and stride 32 give (1024-40)/32 = 30 slots per chunk.
  size_t n = alloc_size > kHeader ? (alloc_size - kHeader) / stride_ : 0;
  if (n == 0) {  // room for one block at least
    n = 1;
    alloc_size = kHeader + stride_;
  }
  per_chunk_ = static_cast<uint32_t>(n);
  alloc_size_ = static_cast<uint32_t>(alloc_size);
}

// A null prev or next means c is the head or the tail, so head_ or tail_ is updated in its place.
void FixedAllocator::unlink_(Chunk* c) {
  (c->prev_ ? c->prev_->next_ : head_) = c->next_;
  (c->next_ ? c->next_->prev_ : tail_) = c->prev_;
  c->next_ = c->prev_ = nullptr;
}

void FixedAllocator::pushFront_(Chunk* c) {
  c->prev_ = nullptr;
  c->next_ = head_;
  (head_ ? head_->prev_ : tail_) = c;
  head_ = c;
}

void FixedAllocator::pushBack_(Chunk* c) {
  c->next_ = nullptr;
  c->prev_ = tail_;
  (tail_ ? tail_->next_ : head_) = c;
  tail_ = c;
}

FixedAllocator::Chunk* FixedAllocator::newChunk_(allocator* backing) {
  void* room = backing->allocateNoThrow(alloc_size_);
  if (room == nullptr) return nullptr;
  Chunk* c = static_cast<Chunk*>(room);
  c->owner_ = this;
  c->used_ = 0;
  // Thread the free list through the slots' words, first slot first.
  char* first = static_cast<char*>(room) + kHeader;
  for (uint32_t i = 0; i < per_chunk_; ++i) {
    void** word = reinterpret_cast<void**>(first + size_t(i) * stride_);
    *word = i + 1 < per_chunk_ ? static_cast<void*>(first + size_t(i + 1) * stride_) : nullptr;
  }
  c->free_ = reinterpret_cast<void**>(first);
  pushFront_(c);
  ++chunks_;
  return c;
}

void* FixedAllocator::allocateNoThrow(allocator* backing, const char*) {
  Chunk* c = head_;
  // Full chunks sit behind the others, so a full or missing head means no chunk has room.
  if (c == nullptr || c->free_ == nullptr) c = newChunk_(backing);
  if (c == nullptr) return nullptr;
  // The popped slot's link word is replaced by the chunk pointer, which deallocate reads back.
  void** word = c->free_;
  c->free_ = static_cast<void**>(*word);
  *word = c;
  ++c->used_;
  if (c->free_ == nullptr) {  // full: behind the chunks that have room
    unlink_(c);
    pushBack_(c);
  }
  return word + 1;
}

void FixedAllocator::Chunk::deallocate(void* block, size_t, allocator* backing, const char*) {
  void** word = static_cast<void**>(block) - 1;
  Chunk* c = static_cast<Chunk*>(*word);
  FixedAllocator& pool = *c->owner_;
  // Recorded before the slot is pushed, because the push makes free_ non-null.
  bool was_full = c->free_ == nullptr;
  *word = c->free_;
  c->free_ = word;
  --c->used_;
  if (c->used_ == 0 && !pool.keep_empty_) {
    pool.unlink_(c);
    --pool.chunks_;
    backing->deallocate(c);
  } else if (was_full) {
    pool.unlink_(c);
    pool.pushFront_(c);
  }
}

void FixedAllocator::destroyFixedAllocator(allocator* backing, const char*) {
  // Every chunk is returned to backing, whether or not blocks in it are still handed out.
  while (head_ != nullptr) {
    Chunk* c = head_;
    head_ = c->next_;
    backing->deallocate(c);
  }
  tail_ = nullptr;
  chunks_ = 0;
}

}  // namespace impl
}  // namespace duz
