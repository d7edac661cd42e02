// A GSS-API library for the tests that holds a thread where the GSS manager
// makes its provider, until the test lets it go: MIT's library with one
// function and an initialiser of its own in front. MIT's is a dependency of
// it, so a lookup in it (the provider's dlsym) finds MIT's functions.
//
// The environment variable VELDRA_HELD_GSS, "<point> <held fd> <release fd>",
// says where the first thread to get there is held: "load", in the
// library's initialiser (inside dlopen), or "mechanisms", in the first
// gss_indicate_mechs. Held, the thread writes 'H' to the held descriptor and
// reads one byte from the release descriptor. Without the variable it holds
// no thread.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Authentication/GSS/GssApi.hpp"

namespace {

char s_point[16] = "";
int s_heldFd = -1, s_releaseFd = -1;

void readSetting() {
  const char* setting = std::getenv("VELDRA_HELD_GSS");
  if (setting == nullptr || std::sscanf(setting, "%15s %d %d", s_point, &s_heldFd, &s_releaseFd) != 3) s_point[0] = 0;
}

// Holds the thread when point is the one set, once.
void holdAt(const char* point) {
  if (std::strcmp(s_point, point) != 0) return;
  s_point[0] = 0;
  const char held = 'H';
  char go = 0;
  if (::write(s_heldFd, &held, 1) == 1) (void)!::read(s_releaseFd, &go, 1);
}

__attribute__((constructor)) void loaded() {
  readSetting();
  holdAt("load");
}

}  // namespace

extern "C" OM_uint32 gss_indicate_mechs(OM_uint32* minor, gss_OID_set* set) {
  holdAt("mechanisms");
  typedef OM_uint32 (*Function)(OM_uint32*, gss_OID_set*);
  const Function mit = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "gss_indicate_mechs"));
  return mit(minor, set);
}
