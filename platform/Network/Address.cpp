/*
 * Checks and keeps a client address, dropping one pair of brackets around the host, and prints it
 * back with brackets whenever the host holds a colon.
 */
#include "Network/Address.hpp"

#include <cstdio>
#include <cstring>

#include "Network/NetworkErrors.hpp"

namespace Network {

Address::Address(const char* host, uint16_t port, Protocol protocol, duz::allocator& allocator)
    : m_host(allocator), m_port(port), m_protocol(protocol) {
  // raiseInvalidAddress does not return, so strlen below never sees null.
  if (host == nullptr || *host == '\0' || protocol != PROT_ANYTCPIP) raiseInvalidAddress(host);
  const size_t length = strlen(host);
  if (host[0] == '[') {
    // "[]" and a missing closing bracket are refused; "[::1]" keeps "::1".
    if (length < 3 || host[length - 1] != ']') raiseInvalidAddress(host);
    m_host.assign(host + 1, length - 2);
  } else {
    // A closing bracket without an opening one is refused.
    if (strchr(host, ']') != nullptr) raiseInvalidAddress(host);
    m_host.assign(host, length);
  }
}

void Address::toString(duz::string& text) const {
  char port[8];
  snprintf(port, sizeof port, "%u", unsigned(m_port));
  // Any colon marks an IPv6 host: "::1" with port 443 gives "[::1]:443".
  const bool v6 = strchr(m_host.c_str(), ':') != nullptr;
  text.assign(v6 ? "[" : "");
  text.append(m_host.c_str());
  text.append(v6 ? "]:" : ":");
  text.append(port);
}

}  // namespace Network
