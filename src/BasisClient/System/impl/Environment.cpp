// Environment variables and the program's name.
#include "BasisClient/System/Environment.hpp"

#include <stdlib.h>
#include <string.h>

#include "flat/clibcall.h"

// The dynamic loader's copy of the argument vector.
extern "C" char** _dl_argv;

namespace System {

const char* Environment::getenv(const char* name, const char* defaultValue) {
  const char* value = ::getenv(name);
  return value != nullptr ? value : defaultValue;
}

bool Environment::putenv(char* nameValue) { return clib_putenv(nameValue) == 0; }

const char* Environment::getExecutable(bool baseName) {
  const char* path = _dl_argv != nullptr ? _dl_argv[0] : nullptr;
  if (!baseName) return path;
  // The base name is kept from the first call; every call computes the same
  // pointer, so a race between two first calls is harmless.
  static const char* s_baseName = nullptr;
  const char* kept = __atomic_load_n(&s_baseName, __ATOMIC_ACQUIRE);
  if (kept != nullptr || path == nullptr) return kept;
  const char* slash = ::strrchr(path, '/');
  kept = slash != nullptr ? slash + 1 : path;
  __atomic_store_n(&s_baseName, kept, __ATOMIC_RELEASE);
  return kept;
}

const char* Environment::getGlobalDir() {
  const char* dir = ::getenv("DIR_GLOBAL");
  if (dir != nullptr && *dir != '\0') return dir;
  return ::getenv("QOR_DIR_GLOBAL");
}

}  // namespace System
