// Facts about how the test process runs that a few tests must allow for.
#pragma once

#include <sys/utsname.h>

#include <cstring>

namespace veldra_test {

// True for an i386 binary run through user-mode emulation (a kernel without
// 32-bit support, qemu registered through binfmt_misc). A native 32-bit
// process on an x86-64 kernel still sees the machine "x86_64".
inline bool running_emulated() {
#if defined(__i386__)
  struct utsname u;
  return ::uname(&u) == 0 && std::strcmp(u.machine, "x86_64") != 0;
#else
  return false;
#endif
}

}  // namespace veldra_test

// End of a death test's expected output. The emulator reports the signal
// that ended the child on a line of its own after whatever the child wrote.
#define VELDRA_DEATH_END "(qemu: [^\n]*\n)?$"
