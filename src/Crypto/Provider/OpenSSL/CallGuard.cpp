#include "Crypto/Provider/OpenSSL/CallGuard.hpp"

#include <pthread.h>

namespace Crypto {
namespace Provider {

namespace {

pthread_once_t s_once = PTHREAD_ONCE_INIT;
// Read-held by the threads inside the library, write-held by a fork.
// Writers first: a stream of calls never holds a fork off.
pthread_rwlock_t s_lock;
// Calls of this thread under way (a callback's calls nest).
thread_local uint32_t t_depth = 0;
// Set by prepare in the forking thread, read by the same thread after the
// fork (in the parent, and in the child, whose only thread it is).
thread_local bool t_forkHolds = false;
uint32_t s_forksHeldOff = 0;

void makeLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&s_lock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void prepare() {
  // A thread that forks from inside the library cannot wait for itself.
  t_forkHolds = t_depth == 0;
  if (!t_forkHolds) return;
  pthread_rwlock_wrlock(&s_lock);
  __atomic_add_fetch(&s_forksHeldOff, 1, __ATOMIC_RELAXED);
}

void parent() {
  if (t_forkHolds) pthread_rwlock_unlock(&s_lock);
  t_forkHolds = false;
}

void child() {
  // The parent's other threads are gone, but those that waited for the
  // lock are still counted in it: the child starts with a lock of its own.
  if (t_forkHolds) pthread_rwlock_unlock(&s_lock);
  t_forkHolds = false;
  pthread_rwlock_destroy(&s_lock);
  makeLock();
  if (t_depth != 0) pthread_rwlock_rdlock(&s_lock);
}

void setUp() {
  makeLock();
  pthread_atfork(prepare, parent, child);
}

}  // namespace

void CallGuard::enter() {
  if (t_depth++ != 0) return;
  pthread_once(&s_once, setUp);
  pthread_rwlock_rdlock(&s_lock);
}

void CallGuard::leave() {
  if (--t_depth == 0) pthread_rwlock_unlock(&s_lock);
}

uint32_t CallGuard::forksHeldOff() { return __atomic_load_n(&s_forksHeldOff, __ATOMIC_RELAXED); }

}  // namespace Provider
}  // namespace Crypto
