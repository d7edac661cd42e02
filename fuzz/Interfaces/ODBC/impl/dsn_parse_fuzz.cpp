// Data-source file text read into a data source; every property read must
// be found again by its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Interfaces/ODBC/impl/DSN.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/sstream"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  duz::allocator& a = VELDRA::clientlib_allocator();
  // The first line names the data source, the rest is the file.
  const char* text = reinterpret_cast<const char*>(data);
  const char* nl = static_cast<const char*>(memchr(text, '\n', size));
  const size_t nameLength = nl != nullptr ? size_t(nl - text) : size;
  const size_t rest = nl != nullptr ? size - nameLength - 1 : 0;
  ODBC::DSN dsn(duz::string(text, nameLength, a), a);
  duz::stringstream in(duz::string(nl != nullptr ? nl + 1 : text + size, rest, a), a);
  if (!dsn.parse(in)) return 0;
  for (auto p = dsn.propertiesBegin(); p != dsn.propertiesEnd(); ++p)
    if (dsn.getProperty(p->first.c_str()) == nullptr && p->first.find('\0') == duz::string::npos) abort();
  return 0;
}
