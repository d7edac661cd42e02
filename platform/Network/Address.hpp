// Network::Address: where a client socket connects to, a host and a port of
// a protocol family. The host is resolved when the socket connects, so that
// making an address never waits.
#ifndef PLATFORM_NETWORK_ADDRESS_HPP
#define PLATFORM_NETWORK_ADDRESS_HPP

#include <cstdint>

#include "duz/allocator"
#include "duz/string"

namespace Network {

enum Protocol : int32_t {
  PROT_ANYTCPIP = 4  // TCP over IPv4 or IPv6, whatever the host resolves to
};

class Address {
 public:
  // host: a name, a numeric IPv4 or IPv6 address, or an IPv6 address in
  // brackets ("[::1]"; the brackets are not part of the host). Raises
  // ERR_NETWORK_INVALID_ADDRESS for a null or empty host, an unbalanced
  // bracket or another protocol.
  Address(const char* host, uint16_t port, Protocol protocol, duz::allocator& allocator);

  const char* getHost() const { return m_host.c_str(); }
  uint16_t getPort() const { return m_port; }
  Protocol getProtocol() const { return m_protocol; }
  // "host:port", an IPv6 host in brackets.
  void toString(duz::string& text) const;

 private:
  duz::string m_host;
  uint16_t m_port;
  Protocol m_protocol;
};

}  // namespace Network

#endif
