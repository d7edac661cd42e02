// tracectl: switches the client traces on and off and shows them.
//
// Test seam, not for production use: the environment variable
// KRO_TEST_LOCK_WAIT_MS, a whole number of milliseconds from 1 to
// FileAccess::LOCK_WAIT_SECONDS * 1000, bounds every wait for a file lock
// that another process holds (FileAccess::testing::setLockWait), so that
// tests of a held lock run the program without waiting the full bound. It
// can only shorten a wait; any other value is ignored.
#include <cstdlib>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "Interfaces/tools/Console.hpp"

namespace {

void applyTestLockWait() {
  const char* text = getenv("KRO_TEST_LOCK_WAIT_MS");
  if (text == nullptr || *text < '1' || *text > '9') return;
  char* end = nullptr;
  const unsigned long milliseconds = strtoul(text, &end, 10);
  if (*end != '\0' || milliseconds > unsigned(FileAccess::LOCK_WAIT_SECONDS) * 1000u) return;
  FileAccess::testing::setLockWait(uint32_t(milliseconds));
}

}  // namespace

int main(int argc, char** argv) {
  applyTestLockWait();
  VELDRA_Retcode rc;
  {
    VELDRA::Console console;
    rc = console.parseArguments(argc, argv);
    if (rc == VELDRA_OK) rc = console.run();
  }
  return rc == VELDRA_OK ? 0 : 1;
}
