// readHostname over any file content. Oracle: a host name is only taken
// from a whole line that begins with "Hostname=" within the file, and it
// holds no line end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "duz/exception"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(bytes.empty() ? nullptr : &bytes[0], bytes.size(), "r");
  if (f == nullptr) return 0;
  duz::string hostname("\x01kept", duz::exception::default_allocator());
  VELDRA::readHostname(f, hostname);
  fclose(f);
  const std::string found(hostname.c_str(), hostname.size());
  if (found == "\x01kept") return 0;
  if (found.size() > 1023 - 9 || found.find('\n') != std::string::npos) abort();
  const std::string line = "Hostname=" + found;
  const bool atStart = bytes.compare(0, line.size(), line) == 0;
  if (!atStart && bytes.find("\n" + line) == std::string::npos) abort();
  return 0;
}
