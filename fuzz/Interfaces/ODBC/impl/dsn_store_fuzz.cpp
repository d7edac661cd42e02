// A data source stored into a data-source file and read back. Oracle: a
// store that succeeds reads back as itself (the same keys, spelt alike, with
// the same values); a store that is refused leaves the file byte for byte.
//
// Input: a 16-bit little-endian length and the file's bytes before the
// store, the data source's name up to a NUL, then keys and values, each up
// to a NUL.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Interfaces/ODBC/impl/DSN.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "support/check.h"
#include "support/run_program.h"

using fuzzcheck::require;

namespace {

std::string gFile;

void writeFile(const std::string& bytes) {
  const int fd = ::open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "the fuzz folder takes the file");
  require(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "the fuzz folder takes the bytes");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string folder = fuzzcheck::temporaryFolder();
  gFile = folder + "/odbc.ini";
  ::setenv("ODBCINI", gFile.c_str(), 1);
  static const std::string system = folder + "/system.ini";  // never made: /etc is not read
  ODBC::DSN::testing::setSystemFileName(system.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  duz::allocator& a = VELDRA::clientlib_allocator();
  fuzzcheck::Input in(data, size);
  const std::string before = in.bytes(in.u16());
  writeFile(before);
  const std::string name = in.until(0);
  ODBC::DSN stored(duz::string(name.data(), name.size(), a), ODBC::DSN::LOCATION_CUSTOM_CONFIG, a);
  while (in.left() > 0) {
    const std::string key = in.until(0), value = in.until(0);
    stored.setProperty(key.c_str(), value.c_str());
  }

  if (!stored.store()) {
    require(veldra_test::readFile(gFile) == before, "a refused store leaves the file as it was");
    return 0;
  }
  ODBC::DSN loaded(duz::string(name.data(), name.size(), a), a);
  require(loaded.load(), "a stored data source is found");
  require(loaded.getConfigurationLocation() == ODBC::DSN::LOCATION_CUSTOM_CONFIG, "found in the file stored into");
  require(loaded.getNumberOfProperties() == stored.getNumberOfProperties(), "as many properties read as stored");
  for (auto s = stored.propertiesBegin(), l = loaded.propertiesBegin(); s != stored.propertiesEnd(); ++s, ++l) {
    require(s->first == l->first, "each key reads back spelt as stored");
    require(s->second == l->second, "each value reads back as stored");
  }
  return 0;
}
