// The counted allocator: counting, size spectrum, booking of live blocks in
// an address-ordered red-black tree, bad-release and leak reports.
#include "duz/ext/countedalloc"

#include <new>

#include "duz/error_code"
#include "duz/exception"
#include "duz/import"
#include "duz/stdexcept"

namespace duz {

namespace {
const char* const kFile = __FILE__;

// Start value of min_chunk_, so the first counted size is always smaller.
const size_t kNoChunk = ~size_t(0);

// Bit 0 of a mode keeps the size spectrum; bit 1 turns on the bad-free check and keeps the booking
// tree.
bool hasBit(CA_mode m, int bit) { return (static_cast<int32_t>(m) >> bit) & 1; }
}  // namespace

// Counters add up, while min, max and peak take the extreme; current_size_ is left as is.
void CA_statistics::merge(const CA_statistics& o) {
  sum_chunk_ += o.sum_chunk_;
  alloc_count_ += o.alloc_count_;
  new_count_ += o.new_count_;
  free_count_ += o.free_count_;
  if (o.min_chunk_ < min_chunk_) min_chunk_ = o.min_chunk_;
  if (o.max_chunk_ > max_chunk_) max_chunk_ = o.max_chunk_;
  if (o.peak_size_ > peak_size_) peak_size_ = o.peak_size_;
}

namespace impl {

namespace {
// Leaves new_count_ and free_count_ alone, so emptying the tree does not reset the call counts.
void clearByteStatistics(CA_statistics& s) {
  s.current_size_ = 0;
  s.peak_size_ = 0;
  s.max_chunk_ = 0;
  s.alloc_count_ = 0;
  s.sum_chunk_ = 0;
  s.min_chunk_ = kNoChunk;
}
}  // namespace

// md_free_ starts as CountAllocs, so frees look nothing up until a booking mode has allocated.
CountedAllocator::CountedAllocator(allocator& internal, const char* name, CA_mode mode)
    : p_name_(name),
      p_ma_int_(&internal),
      p_ma_(nullptr),
      p_map_(nullptr),
      p_chunks_(nullptr),
      md_allc_(mode),
      md_free_(CountAllocs),
      book_chk_(hasBit(mode, 1)) {
  clearByteStatistics(cur_state_);
  cur_state_.new_count_ = 0;
  cur_state_.free_count_ = 0;
}

// ---- counting -------------------------------------------------------------------

void CountedAllocator::countSize_(size_t size) {
  cur_state_.sum_chunk_ += double(size);
  ++cur_state_.alloc_count_;
  if (size < cur_state_.min_chunk_) cur_state_.min_chunk_ = size;
  if (size > cur_state_.max_chunk_) cur_state_.max_chunk_ = size;
}

// ChunkSpectrum counts sizes but books nothing. FullMemStat adds the spectrum to what CountBytes
// and MallocStack do, booking each block. Other modes only count the call.
void* CountedAllocator::allocate(allocator& target, size_t size, const void* caller) {
  void* p;
  switch (md_allc_) {
    case ChunkSpectrum:
      incrChunkUse_(size);
      countSize_(size);
      p = target.allocateNoThrow(size, caller);
      break;
    case FullMemStat:
      incrChunkUse_(size);
      // fall through
    case CountBytes:
    case MallocStack:
      p = target.allocateNoThrow(size, caller);
      bookNew_(p, size, caller);
      countSize_(size);
      // From the first booked allocation on, every free is looked up in the tree.
      md_free_ = CountBytes;
      break;
    default:
      p = target.allocateNoThrow(size, caller);
      break;
  }
  // Counted even when the allocation failed.
  ++cur_state_.new_count_;
  return p;
}

void CountedAllocator::deallocate(allocator& target, void* p, const void* caller) {
  if (p == nullptr) return;
  // bookFree_ decides whether later frees still need lookups.
  if (md_free_ == CountBytes) md_free_ = bookFree_(p, hasBit(md_allc_, 1));
  target.deallocate(p, caller);
  ++cur_state_.free_count_;
}

// ---- size spectrum -----------------------------------------------------------------

void CountedAllocator::incrChunkUse_(size_t size) {
  // The spectrum is built in the pool on first use; a missing pool, a failed allocation or an
  // exhausted pool leaves the size uncounted.
  try {
    if (p_chunks_ != nullptr) {
      CountedAllocSpectrum::iterator it = p_chunks_->find(size);
      if (it != p_chunks_->end()) {
        ++it->second;
        return;
      }
    } else {
      pool_type* pool = getBMA_();
      if (pool == nullptr) return;
      void* room = pool->allocateNoThrow(sizeof(CountedAllocSpectrum));
      if (room == nullptr) return;
      p_chunks_ = new (room) CountedAllocSpectrum(*pool, *pool);
    }
    // Reached on first use or when the size is new: it enters with count 1.
    p_chunks_->insert_equal(CntMASizeCount(size, 1));
  } catch (const exception&) {
    // An exhausted pool: the request is simply not counted.
  }
}

// p_chunks_ lives in p_ma_, so it must go before the pool does.
void CountedAllocator::freeSpectrum_() {
  if (p_chunks_ == nullptr) return;
  p_chunks_->~CountedAllocSpectrum();
  p_ma_->deallocate(p_chunks_);
  p_chunks_ = nullptr;
}

// ---- booking -------------------------------------------------------------------------

CountedAllocator::pool_type* CountedAllocator::getBMA_() {
  // The pool is made lazily inside the internal allocator; it is null on failure, and callers then
  // skip their work.
  if (p_ma_ != nullptr) return p_ma_;
  void* room = p_ma_int_->allocateNoThrow(sizeof(pool_type));
  if (room == nullptr) return nullptr;
  p_ma_ = new (room) pool_type(*p_ma_int_, p_name_, pool_max_block_size);
  return p_ma_;
}

void CountedAllocator::bookNew_(void* p, size_t size, const void* caller) {
  if (p == nullptr) return;
  try {
    if (p_map_ == nullptr) {
      pool_type* pool = getBMA_();
      void* room = pool ? pool->allocateNoThrow(sizeof(CountedAllocChunkMap)) : nullptr;
      if (room == nullptr) return;
      p_map_ = new (room) CountedAllocChunkMap(*pool);
    }
    typedef CountedAllocChunkMap::short_node short_node;
    typedef CountedAllocChunkMap::long_node long_node;
    // Modes ordered after CountBytes store a backtrace in a long node; the rest use a short node.
    bool with_stack = md_allc_ > CountBytes;
    void* mem = p_ma_->allocateNoThrow(with_stack ? sizeof(long_node) : sizeof(short_node));
    if (mem != nullptr) {
      short_node* z = static_cast<short_node*>(mem);
      if (with_stack) {
        // The long chunk stands where a short node's element stands: both
        // follow the same node header.
        CntMALongChunk* c = new (&static_cast<long_node*>(mem)->value_) CntMALongChunk(p, size);
        c->backtrace_.sz_ =
            duz_extern::import::save_stack_trace(c->backtrace_.stack_, CA_stack::max_depth, caller);
      } else {
        new (&z->value_) CntMAChunk(p, size);
      }
      // Equal keys are linked as duplicates in the address-ordered tree.
      p_map_->chunks_.link_equal(z);
    }
  } catch (const exception&) {
    return;
  }
  // Reached unless the pool or map was missing or an exception was caught.
  cur_state_.current_size_ += size;
  if (cur_state_.current_size_ > cur_state_.peak_size_) cur_state_.peak_size_ = cur_state_.current_size_;
}

CA_mode CountedAllocator::bookFree_(void* p, bool keep) {
  // A free with no tree at all is reported, and returning CountAllocs stops further lookups.
  if (p_map_ == nullptr) {
    reportBadFree_();
    return CountAllocs;
  }
  CountedAllocChunkMap::tree_type& tree = p_map_->chunks_;
  if (p != nullptr) {
    CountedAllocChunkMap::tree_type::iterator it = tree.lower_bound(p);
    // lower_bound finds the first entry not below p; only an exact block start counts, so an
    // interior pointer is a bad free.
    if (it != tree.end() && it->p_adr_ == p) {
      cur_state_.current_size_ -= it->chnk_sz_;
      tree.erase(it);
    } else if (book_chk_) {
      // Reported once: the check switches itself off.
      book_chk_ = false;
      reportBadFree_();
    }
  }
  // The tree lives while blocks remain or keep is set. Otherwise it is freed, the byte statistics
  // are cleared and frees go back to plain counting.
  if (keep || !tree.empty()) return CountBytes;
  p_map_->~CountedAllocChunkMap();
  p_ma_->deallocate(p_map_);
  p_map_ = nullptr;
  clearByteStatistics(cur_state_);
  return CountAllocs;
}

// ---- mode, check, destruction -------------------------------------------------------

CA_mode CountedAllocator::reset(CA_mode mode) {
  CA_mode previous = md_allc_;
  if (book_chk_) {
    // Turning bit 1 off stops the check. Turning it on works only with no block outstanding, e.g.
    // 10 news, 10 frees and a current size of 0.
    if (!hasBit(mode, 1)) book_chk_ = false;
  } else if (hasBit(mode, 1) && cur_state_.free_count_ == cur_state_.new_count_ &&
             cur_state_.current_size_ == 0) {
    book_chk_ = true;
  }
  // The spectrum is dropped when the new mode lacks bit 0.
  if (p_ma_ != nullptr && !hasBit(mode, 0)) freeSpectrum_();
  md_allc_ = mode;
  return previous;
}

// Prints at most one booked block with a stack trace, then a summary with the current byte count.
void CountedAllocator::check() {
  if (empty()) return;
  if (p_map_ != nullptr) {
    const CountedAllocChunkMap::tree_type& tree = p_map_->chunks_;
    for (CountedAllocChunkMap::tree_type::const_iterator it = tree.begin(); it != tree.end(); ++it) {
      const CA_stack* stack = it->getStackPtr();
      if (stack != nullptr) {
        reportLeak_(it->p_adr_, it->chnk_sz_, stack);
        break;
      }
    }
  }
  reportLeak_(nullptr, cur_state_.current_size_, nullptr);
}

void CountedAllocator::destroy() {
  // check runs first, while the tree it reads still exists; the pool goes last because the tree
  // and spectrum live in it.
  check();
  if (p_ma_ == nullptr) return;
  if (p_map_ != nullptr) {
    p_map_->~CountedAllocChunkMap();  // frees the nodes post-order, no rebalancing
    p_ma_->deallocate(p_map_);
    p_map_ = nullptr;
  }
  freeSpectrum_();
  p_ma_->~pool_type();
  p_ma_int_->deallocate(p_ma_);
  p_ma_ = nullptr;
}

// ---- reports ---------------------------------------------------------------------------

void CountedAllocator::reportLeak_(const void* p, size_t size, const CA_stack* stack) const {
  int number = ERR_DUZ_MEM_ERROR.error_no();
  runtime_error e(kFile, __LINE__, number, "Counted allocator: MEMory leak");
  e.append_message(kFile, __LINE__, number,
                   "Allocator: $NAME$, alloc.address: $ADDR$, leak size: $SIZE$");
  e << msgarg_text("NAME", p_name_, false) << msgarg_ptr("ADDR", p)
    << message_argument<unsigned long long>("SIZE", size);
  // The exception is dumped, not thrown.
  e.dump();
  if (stack != nullptr)
    duz_extern::import::print_stack_trace(nullptr, const_cast<void**>(stack->stack_),
                                          static_cast<unsigned>(stack->sz_));
}

void CountedAllocator::reportBadFree_() const {
  int number = ERR_DUZ_MEM_ERROR.error_no();
  runtime_error e(kFile, __LINE__, number, "Counted allocator: BAD Free");
  e.append_message(kFile, __LINE__, number, p_name_);
  e.dump();
}

}  // namespace impl

// ---- the allocator --------------------------------------------------------------------------

counted_allocator::counted_allocator(allocator& ma, const char* name, CA_mode mode)
    : p_ma_(&ma),
      owner_(allocator::global_allocator().createSubAllocator("COUNTED ALLOCATOR",
                                                              TC_INHERIT_FROM_PARENT)),
      imp_(*owner_, name, mode) {}

// Uses the given internal allocator and creates no sub-allocator of its own.
counted_allocator::counted_allocator(allocator& ma, allocator& internal, const char* name,
                                     CA_mode mode)
    : p_ma_(&ma), owner_(), imp_(internal, name, mode) {}

// Leaks are reported as the allocator dies.
counted_allocator::~counted_allocator() { imp_.destroy(); }

allocator_statistics& counted_allocator::getStatistics() {
  return impl::getFakedAllocatorStatistics();
}

void* counted_allocator::allocateNoThrowImpl(size_t size, const void* caller) {
  return imp_.allocate(*p_ma_, size, caller);
}

void* counted_allocator::allocateAlignedNoThrowImpl(size_t, size_t, const void*) {
  // Aligned requests are not served: they abort.
  duz_extern::import::abort(kFile, __LINE__, "unsupported: counted_allocator::allocateAlignedNoThrowImpl");
}

void counted_allocator::deallocateImpl(void* p, const void* caller) {
  imp_.deallocate(*p_ma_, p, caller);
}

void counted_allocator::addBadAllocInfo(exception& e, size_t size, size_t alignment) {
  e << message_argument<unsigned long long>("size", size)
    << msgarg_text("name", imp_.name(), false) << msgarg_text("type", "counted_allocator", false);
  // An alignment of 1 is left out of the message.
  if (alignment != 1) e << message_argument<unsigned long long>("alignment", alignment);
}

}  // namespace duz
