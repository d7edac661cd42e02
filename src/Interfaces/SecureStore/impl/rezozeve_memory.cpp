// Secure storage: every allocation of the module, with its accounting (guard
// bytes, the list of live blocks, the low-memory flag) and the test seam
// that makes an allocation fail.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Bookkeeping for one live block while checking is active. Both sizes are kept, and isU picks the
// one the block was allocated with, which also locates its guard byte.
struct rezozeve_memory {
  void* pPointer;
  bool isU;
  size_t sizeR;
  size_t sizeU;
  const char* pFile;
  int line;
  rezozeve_memory* pNext;
};
bool rezozeve_memory_check_active = false;
bool rezozeve_memory_check_error = false;
bool rezozeve_memory_check_lowmem = false;
rezozeve_memory* gpMemoryListStart = nullptr;
// Test countdown: while positive, each allocation decrements it, and the one that brings it to
// zero fails. So 3 makes the third allocation fail, and 0 disables it.
int failAllocationCountdown = 0;

}  // namespace

void* rezozeve_alloc(bool isU, size_t sizeR, size_t sizeU, const char* pFile, int line) {
  // Once the low-memory flag is set, every allocation fails until the flags are cleared.
  if (rezozeve_memory_check_lowmem) return nullptr;
  size_t size = isU ? sizeU : sizeR;
  // SIZE_MAX would wrap to 0 in the size+1 below, so it is refused as low memory.
  if (size == SIZE_MAX) {
    rezozeve_memory_check_lowmem = true;
    return nullptr;
  }
  unsigned char* p = nullptr;
  if (failAllocationCountdown > 0 && --failAllocationCountdown == 0) {
    p = nullptr;
  } else {
    // One byte beyond the requested size holds the guard byte that rezozeve_free compares.
    p = static_cast<unsigned char*>(malloc(size + 1));
  }
  if (p == nullptr) {
    rezozeve_memory_check_lowmem = true;
    return nullptr;
  }
  p[size] = isU ? 0x58 : 0xFA;  // guard byte
  if (rezozeve_memory_check_active) {
    auto* rec = static_cast<rezozeve_memory*>(malloc(sizeof(rezozeve_memory)));
    // If the bookkeeping entry cannot be had, the block is still returned, untracked, with the
    // low-memory flag set.
    if (rec == nullptr) {
      rezozeve_memory_check_lowmem = true;
    } else {
      *rec = {p, isU, sizeR, sizeU, pFile, line, gpMemoryListStart};
      gpMemoryListStart = rec;
    }
  }
  return p;
}

// A null pointer returns at once and, with checking active, sets the error flag. With checking
// active, a pointer not in the list sets the flag and is not freed; for a listed block the guard
// byte is compared and the entry unlinked before both are freed.
void rezozeve_free(void* pPointer, const char*, int) {
  if (pPointer == nullptr) {
    if (rezozeve_memory_check_active) rezozeve_memory_check_error = true;
    return;
  }
  if (rezozeve_memory_check_active) {
    rezozeve_memory** link = &gpMemoryListStart;
    while (*link && (*link)->pPointer != pPointer) link = &(*link)->pNext;
    if (*link == nullptr) {
      rezozeve_memory_check_error = true;
      return;
    }
    rezozeve_memory* rec = *link;
    size_t size = rec->isU ? rec->sizeU : rec->sizeR;
    unsigned char guard = static_cast<unsigned char*>(pPointer)[size];
    if (guard != (rec->isU ? 0x58 : 0xFA)) rezozeve_memory_check_error = true;
    *link = rec->pNext;
    free(rec);
  }
  free(pPointer);
}

void rezozeve_activateMemoryCheck(bool activate) {
  gpMemoryListStart = nullptr;  // dropped, not freed
  rezozeve_memory_check_error = false;
  rezozeve_memory_check_lowmem = false;
  rezozeve_memory_check_active = activate;
}

// Each block still listed counts as a leak: it sets the error flag and its entry is freed, leaving
// the list empty. Returns the error flag, which stays set.
bool rezozeve_checkMemoryState(void) {
  while (gpMemoryListStart) {
    rezozeve_memory* rec = gpMemoryListStart;
    gpMemoryListStart = rec->pNext;
    rezozeve_memory_check_error = true;
    free(rec);
  }
  return rezozeve_memory_check_error;
}

// Leaves the block list and the test countdown as they are.
void rezozeve_clearMemoryFlags(void) {
  rezozeve_memory_check_error = false;
  rezozeve_memory_check_lowmem = false;
}

void rezozeve_testFailAllocation(int n) { failAllocationCountdown = n; }

bool rezozeve_lowMemory(void) { return rezozeve_memory_check_lowmem; }

// Copies s with its terminator into accounted memory and returns null when the allocation fails; s
// must not be null.
char* rezozeve_copyString(const char* s) {
  size_t n = strlen(s);
  char* p = ZORI_ALLOC_CHAR(n + 1);
  if (p) memcpy(p, s, n + 1);
  return p;
}
