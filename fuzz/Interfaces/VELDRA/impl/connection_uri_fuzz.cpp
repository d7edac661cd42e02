// Connection URIs over any text: the parse, argument lookups, and the host,
// port and packet size a socket communication takes from them. Oracle: a
// parsed URI keeps its text whole, its pieces are substrings of it, and the
// host is a prefix of the location.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "duz/exception"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  duz::allocator& a = duz::exception::default_allocator();
  VELDRA::ConnectionURI uri(a);
  try {
    uri.parse(text.c_str());
  } catch (const duz::exception& e) {
    e.mark_processed();
    if (!uri.getURIText().empty()) abort();
    return 0;
  }
  if (std::string(uri.getURIText().c_str()) != text) abort();
  for (const duz::string* piece : {&uri.getScheme(), &uri.getProtocol(), &uri.getLocation(), &uri.getPath()})
    if (text.find(piece->c_str()) == std::string::npos) abort();
  const char* keys[] = {"PACKETSIZE", "DATABASENAME", "ENCRYPT", "packetsize", ""};
  for (const char* key : keys) {
    const char* value = uri.getArgument(key);
    if (value != nullptr && text.find(value) == std::string::npos) abort();
    (void)uri.getBooleanArgument(key, true);
    (void)VELDRA::decimalValue(value);
  }
  VELDRA::SocketCommunication communication(uri, *VELDRA::GetClientRuntime(nullptr, 0), a, 0);
  const std::string location(uri.getLocation().c_str(), uri.getLocation().size());
  if (location.compare(0, communication.getHost().size(), communication.getHost().c_str()) != 0) abort();
  if (communication.getPacketSize() < 1048576u) abort();
  return 0;
}
