// Container::SafePointerHolder: a slot for one object pointer that many
// threads read while one thread may replace or clear it.
//
// Readers take a SafePointerHandle, which counts as a reference while it
// lives; taking and dropping one is a compare-and-swap on the count, no
// lock. A writer (set, reset, the destructor) closes the slot to new
// readers and sleeps on a one-shot barrier until the last handle taken
// before the close has gone, so that it can release the old object safely.
// Callers serialise writers. The holder does not own the object: whoever
// replaces or clears it receives the old pointer.
//
// The count is 32 bits on every build: live handles in bits 0..30, bit 31
// set while a writer waits, 0xd00fbeef once the holder is destroyed. Every
// misuse is a fatal assertion.
#ifndef BASISCLIENT_CONTAINER_SAFEPOINTERHOLDER_HPP
#define BASISCLIENT_CONTAINER_SAFEPOINTERHOLDER_HPP

#include <cstdint>

namespace Synchronization {
class Barrier;
}

namespace Container {

namespace impl {

// The untyped slot behind every holder.
class SafePointerSlot {
 public:
  enum : uint32_t { RESET_BIT = 0x80000000u, INVALID_PATTERN = 0xd00fbeefu };

  SafePointerSlot(const SafePointerSlot&) = delete;
  SafePointerSlot& operator=(const SafePointerSlot&) = delete;

  void* getObject() const { return __atomic_load_n(&m_pObject, __ATOMIC_ACQUIRE); }
  uint32_t getRefCount() const { return __atomic_load_n(&m_RefCount, __ATOMIC_ACQUIRE); }

  // A reference on the object, or null (no reference) when the slot is
  // empty or closing.
  void* addReferenceAndGet();
  void dropReference();

 protected:
  explicit SafePointerSlot(void* object)
      : m_pObject(object), m_RefCount(0), m_pBarrier(nullptr) {}
  // Closes the slot, waits for outstanding handles, stores obj; returns the
  // previous object.
  void* exchange(void* obj);
  // Clears the slot as exchange(nullptr) does, then marks it destroyed.
  void destroy();

 private:
  void close();

  void* m_pObject;
  uint32_t m_RefCount;
  Synchronization::Barrier* m_pBarrier;
};

}  // namespace impl

template <class T>
class SafePointerHolder;

// One reference on the holder's object while it lives (none when empty).
template <class T>
class SafePointerHandle {
 public:
  SafePointerHandle() : m_pHolder(nullptr), m_pObject(nullptr) {}
  SafePointerHandle(SafePointerHandle&& o) : m_pHolder(o.m_pHolder), m_pObject(o.m_pObject) {
    o.m_pObject = nullptr;
  }
  SafePointerHandle(const SafePointerHandle&) = delete;
  SafePointerHandle& operator=(const SafePointerHandle&) = delete;
  ~SafePointerHandle() {
    if (m_pObject != nullptr) m_pHolder->dropReference();
  }

  bool isValid() const { return m_pObject != nullptr; }
  T* get() const { return m_pObject; }
  T& operator*() const { return *m_pObject; }
  T* operator->() const { return m_pObject; }

 private:
  friend class SafePointerHolder<T>;
  SafePointerHandle(impl::SafePointerSlot* holder, T* object)
      : m_pHolder(holder), m_pObject(object) {}

  impl::SafePointerSlot* m_pHolder;
  T* m_pObject;
};

template <class T>
class SafePointerHolder : private impl::SafePointerSlot {
 public:
  SafePointerHolder() : impl::SafePointerSlot(nullptr) {}
  explicit SafePointerHolder(T* object) : impl::SafePointerSlot(object) {}
  // Waits for outstanding handles, then marks the holder destroyed.
  ~SafePointerHolder() { destroy(); }

  SafePointerHandle<T> getHandle() {
    return SafePointerHandle<T>(this, static_cast<T*>(addReferenceAndGet()));
  }
  // Replace or clear, waiting for outstanding handles; the previous object.
  T* set(T* object) { return static_cast<T*>(exchange(object)); }
  T* reset() { return static_cast<T*>(exchange(nullptr)); }
  // Read without a reference.
  T* get() const { return static_cast<T*>(getObject()); }
  bool isEmpty() const { return getObject() == nullptr; }
  using impl::SafePointerSlot::getRefCount;
};

}  // namespace Container

#endif
