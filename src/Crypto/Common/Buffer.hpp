// Crypto::Buffer: an owned, growable byte buffer bound to an allocator.
//
// A value type: copies copy the bytes. Growth allocates a block of exactly
// the requested size (no growth factor), copies what is kept and frees the
// old block; the allocation comes first, so a failed one leaves the buffer
// as it was. No operation but wipe() zeroes the bytes: clearing, trimming,
// shrinking and destruction leave them in memory (wipe a buffer that held
// anything secret while it holds its last block).
#ifndef CRYPTO_COMMON_BUFFER_HPP
#define CRYPTO_COMMON_BUFFER_HPP

#include <cstddef>

#include "duz/allocator"
#include "duz/iosfwd"

namespace Crypto {

class Buffer {
 public:
  // No storage; the allocator is Crypto::getAllocator().
  Buffer();
  // reserve(n).
  explicit Buffer(size_t n);
  // assign(data, n).
  Buffer(const void* data, size_t n);
  // Same allocator as other, then assign(other).
  Buffer(const Buffer& other);
  // assign(other); the buffer keeps its own allocator.
  Buffer& operator=(const Buffer& other);
  ~Buffer();

  const void* get() const { return _buffer; }
  void* get_nc() { return _buffer; }
  size_t size_used() const { return _size; }
  size_t size_reserved() const { return _allocsize; }
  // Sets the used size (the caller wrote the bytes through get_nc()).
  // Beyond the reservation: duz::overflow_error.
  size_t size_used(size_t n);
  bool is_valid() const { return _buffer != nullptr && _size != 0; }
  duz::allocator& getAllocator() const { return *_alloc; }

  // The byte at offset; an offset not below size_used(): duz::out_of_range
  // "offset >= size_used".
  const void* operator+(size_t offset) const;
  void* operator+(size_t offset);
  const char& operator[](size_t offset) const;
  char& operator[](size_t offset);

  // At least n bytes reserved; contents dropped only when a new block is made.
  void reserve(size_t n) { resize(n, false, false); }
  // At least n bytes reserved, contents kept.
  void reserve_keepdata(size_t n) { resize(n, true, false); }
  // Exactly n bytes reserved (0 frees the storage); contents dropped when the
  // size changes.
  void resize(size_t n) { resize(n, false, true); }
  // Exactly n bytes reserved; the first min(size_used(), n) bytes kept.
  void resize_keepdata(size_t n) { resize(n, true, true); }

  void assign(const void* data, size_t n);
  void assign(const Buffer& other);
  Buffer& append(const void* data, size_t n);
  Buffer& append(const Buffer& other);
  // Writes n bytes at offset (below size_used()), growing the buffer when
  // they reach past its end. A buffer into itself: duz::runtime_error
  // "self overwrite!".
  void overwriteAt(const void* data, size_t n, size_t offset);
  void overwriteAt(const Buffer& other, size_t offset);
  // Remove n bytes at the front / back; n above size_used():
  // duz::out_of_range "size > size_used". The storage stays.
  void trimFront(size_t n);
  void trimBack(size_t n);
  // Used size 0; with freeMemory the block goes back to the allocator.
  void clear(bool freeMemory);
  // Zeroes the whole reserved room, not just the used bytes (trimming and
  // shrinking leave bytes behind the end); the used size stays.
  void wipe();
  // Hands the storage to the caller (free it with getAllocator()).
  void* release();
  // Adopts p (from this buffer's allocator) with n bytes used and reserved.
  void takeOwnership(void* p, size_t n);
  // Adopts other's storage (same allocator required); other ends empty.
  void takeOwnership(Buffer& other);
  void swap(Buffer& other);

  // Unsigned byte order, then length: -1, 0 or 1. Not constant time.
  int compare(const Buffer& other) const;
  bool operator==(const Buffer& other) const { return compare(other) == 0; }
  bool operator!=(const Buffer& other) const { return compare(other) != 0; }

  // The used bytes unchanged (unformatted write).
  duz::ostream& toStream(duz::ostream& os) const;
  // Two hex / three octal digits per byte, no separators; the format flags
  // are restored afterwards, the fill character stays '0'.
  duz::ostream& toStreamHex(duz::ostream& os) const;
  duz::ostream& toStreamOct(duz::ostream& os) const;

 private:
  void resize(size_t n, bool keepData, bool exact);
  duz::ostream& toStreamDigits(duz::ostream& os, int base, int width) const;

  duz::allocator* _alloc;
  void* _buffer;
  size_t _size;
  size_t _allocsize;
};

inline Buffer& operator<<(Buffer& left, const Buffer& right) { return left.append(right); }
duz::ostream& operator<<(duz::ostream& os, const Buffer& buffer);

}  // namespace Crypto

#endif
