// The client runtime's reading of trace option strings over any bytes (the
// strings come from the settings file and the trace control file). Oracle:
// only known bits, a size of 0 or at least 8192, a stop rule only after an
// "e" token (a later "e0" sets the code 0 and leaves the rule on, as the
// console's own reading does), no negative count, the same result twice.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Interfaces/VELDRA/impl/ClientTraceOptions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const VELDRA::ClientTraceOptions o = VELDRA::ClientTraceOptions::read(text.c_str(), 77, 9);
  if ((o.flags & ~uint32_t(0x477)) != 0) abort();
  if (o.maximumSize != 0 && o.maximumSize < VELDRA::ClientTraceOptions::MIN_FILE_SIZE) abort();
  if (!o.errorCounterReset && (o.stopOnError || o.stopOnErrorCode != 77 || o.stopOnErrorCount != 9)) abort();
  if (o.stopOnErrorCount < 0) abort();
  // The same text read again gives the same settings.
  const VELDRA::ClientTraceOptions again = VELDRA::ClientTraceOptions::read(text.c_str(), 77, 9);
  if (again.flags != o.flags || again.maximumSize != o.maximumSize || again.stopOnError != o.stopOnError ||
      again.stopOnErrorCode != o.stopOnErrorCode || again.stopOnErrorCount != o.stopOnErrorCount)
    abort();
  return 0;
}
