#include "Crypto/Common/Buffer.hpp"

#include <cstring>

#include "Crypto/Allocator.hpp"
#include "duz/ostream"
#include "duz/stdexcept"

namespace Crypto {

namespace {

[[noreturn]] void throwOffsetOutOfRange(int line) {
  duz::tThrow(duz::out_of_range(__FILE__, line, "offset >= size_used"));
}

[[noreturn]] void throwSizeOutOfRange(int line) {
  duz::tThrow(duz::out_of_range(__FILE__, line, "size > size_used"));
}

}  // namespace

Buffer::Buffer() : _alloc(&Crypto::getAllocator()), _buffer(nullptr), _size(0), _allocsize(0) {}

Buffer::Buffer(size_t n) : Buffer() { reserve(n); }

Buffer::Buffer(const void* data, size_t n) : Buffer() { assign(data, n); }

Buffer::Buffer(const Buffer& other)
    : _alloc(other._alloc), _buffer(nullptr), _size(0), _allocsize(0) {
  assign(other);
}

Buffer& Buffer::operator=(const Buffer& other) {
  assign(other);
  return *this;
}

Buffer::~Buffer() { clear(true); }

size_t Buffer::size_used(size_t n) {
  if (n > _allocsize) duz::tThrow(duz::overflow_error(__FILE__, __LINE__));
  _size = n;
  return n;
}

const void* Buffer::operator+(size_t offset) const {
  if (offset >= _size) throwOffsetOutOfRange(__LINE__);
  return static_cast<const char*>(_buffer) + offset;
}

void* Buffer::operator+(size_t offset) {
  if (offset >= _size) throwOffsetOutOfRange(__LINE__);
  return static_cast<char*>(_buffer) + offset;
}

const char& Buffer::operator[](size_t offset) const {
  return *static_cast<const char*>(*this + offset);
}

char& Buffer::operator[](size_t offset) { return *static_cast<char*>(*this + offset); }

void Buffer::resize(size_t n, bool keepData, bool exact) {
  if (_allocsize >= n && !(exact && n != _allocsize)) return;
  void* block = nullptr;
  size_t used = 0;
  if (n > 0) {
    block = _alloc->allocate(n);
    if (keepData && _buffer != nullptr) {
      used = _size < n ? _size : n;
      if (used > 0) memcpy(block, _buffer, used);
    }
  }
  _alloc->deallocate(_buffer);
  _buffer = block;
  _size = used;
  _allocsize = n;
}

void Buffer::assign(const void* data, size_t n) {
  reserve(n);
  if (n > 0) memmove(_buffer, data, n);
  _size = n;
}

void Buffer::assign(const Buffer& other) {
  if (&other == this) return;
  assign(other._buffer, other._size);
}

Buffer& Buffer::append(const void* data, size_t n) {
  if (n == 0) return *this;
  if (_size + n < _size) duz::tThrow(duz::overflow_error(__FILE__, __LINE__));
  // data may point into this buffer: note its offset before the storage moves.
  const char* base = static_cast<const char*>(_buffer);
  const char* src = static_cast<const char*>(data);
  bool inside = base != nullptr && src >= base && src < base + _allocsize;
  size_t offset = inside ? size_t(src - base) : 0;
  reserve_keepdata(_size + n);
  if (inside) src = static_cast<const char*>(_buffer) + offset;
  memmove(static_cast<char*>(_buffer) + _size, src, n);
  _size += n;
  return *this;
}

Buffer& Buffer::append(const Buffer& other) {
  if (&other == this) return *this;
  return append(other._buffer, other._size);
}

void Buffer::overwriteAt(const void* data, size_t n, size_t offset) {
  if (offset >= _size) throwOffsetOutOfRange(__LINE__);
  if (offset + n < offset) duz::tThrow(duz::overflow_error(__FILE__, __LINE__));
  if (offset + n > _size) {
    reserve_keepdata(offset + n);
    _size = offset + n;
  }
  if (n > 0) memmove(static_cast<char*>(_buffer) + offset, data, n);
}

void Buffer::overwriteAt(const Buffer& other, size_t offset) {
  if (&other == this) duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "self overwrite!"));
  overwriteAt(other._buffer, other._size, offset);
}

void Buffer::trimFront(size_t n) {
  if (n == 0) return;
  if (n > _size) throwSizeOutOfRange(__LINE__);
  if (n == _size) {
    clear(false);
    return;
  }
  char* p = static_cast<char*>(_buffer);
  memmove(p, p + n, _size - n);
  _size -= n;
}

void Buffer::trimBack(size_t n) {
  if (n == 0) return;
  if (n > _size) throwSizeOutOfRange(__LINE__);
  _size -= n;
}

void Buffer::wipe() {
  if (_buffer != nullptr) explicit_bzero(_buffer, _allocsize);
}

void Buffer::clear(bool freeMemory) {
  if (_buffer == nullptr) return;
  _size = 0;
  if (freeMemory) {
    _alloc->deallocate(_buffer);
    _buffer = nullptr;
    _allocsize = 0;
  }
}

void* Buffer::release() {
  void* p = _buffer;
  _buffer = nullptr;
  _size = 0;
  _allocsize = 0;
  return p;
}

void Buffer::takeOwnership(void* p, size_t n) {
  clear(true);
  _buffer = p;
  _size = n;
  _allocsize = n;
}

void Buffer::takeOwnership(Buffer& other) {
  if (&other == this) return;
  size_t n = other._size;
  void* p = other.release();
  takeOwnership(p, n);
}

void Buffer::swap(Buffer& other) {
  duz::allocator* a = _alloc;
  _alloc = other._alloc;
  other._alloc = a;
  void* p = _buffer;
  _buffer = other._buffer;
  other._buffer = p;
  size_t s = _size;
  _size = other._size;
  other._size = s;
  s = _allocsize;
  _allocsize = other._allocsize;
  other._allocsize = s;
}

int Buffer::compare(const Buffer& other) const {
  size_t common = _size < other._size ? _size : other._size;
  const unsigned char* a = static_cast<const unsigned char*>(_buffer);
  const unsigned char* b = static_cast<const unsigned char*>(other._buffer);
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  if (_size == other._size) return 0;
  return _size < other._size ? -1 : 1;
}

duz::ostream& Buffer::toStream(duz::ostream& os) const {
  if (_size > 0) os.write(static_cast<const char*>(_buffer), duz::streamsize(_size));
  return os;
}

duz::ostream& Buffer::toStreamDigits(duz::ostream& os, int base, int width) const {
  duz::ios_base::fmtflags saved = os.flags();
  os.setf(base == 16 ? duz::ios_base::hex : duz::ios_base::oct, duz::ios_base::basefield);
  os.fill('0');
  const unsigned char* p = static_cast<const unsigned char*>(_buffer);
  for (size_t i = 0; i < _size; ++i) {
    os.width(width);
    os << unsigned(p[i]);
  }
  os.flags(saved);
  return os;
}

duz::ostream& Buffer::toStreamHex(duz::ostream& os) const { return toStreamDigits(os, 16, 2); }

duz::ostream& Buffer::toStreamOct(duz::ostream& os) const { return toStreamDigits(os, 8, 3); }

duz::ostream& operator<<(duz::ostream& os, const Buffer& buffer) { return buffer.toStream(os); }

}  // namespace Crypto
