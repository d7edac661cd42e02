// A password logon through the client runtime, for tests that log on from
// threads and forked children.
#pragma once

#include <cstdint>
#include <string>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

namespace veldra_test {

// A password logon as "scott" on a new session to uri: the session opened,
// the logon ended without an error and the server accepted it.
inline bool passwordLogon(VELDRA::ClientRuntime& runtime, const std::string& uri, const char* password,
                          uint32_t timeout) {
  VELDRA::Runtime::Session session;
  VELDRA::Runtime::Error error;
  uint32_t packetSize = 0;
  VELDRA::Runtime::ServerVersionInfo version = {};
  if (!runtime.openSession(uri.c_str(), session, packetSize, version, nullptr, error, timeout)) return false;
  // On the stack: the parent's threads take and give back blocks of this
  // size all the time, and a child that asks the sanitizer's allocator for
  // one may find its lock held for good.
  alignas(8) char packet[65536];
  Communication::Protocol::RequestPacket(packet, sizeof packet);
  void* reply = nullptr;
  char cookie[32] = {};
  const bool done = runtime.authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, password,
                                         VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, packet, &reply,
                                         timeout, runtime.global_allocator(), nullptr, error);
  // An error reply comes in a buffer of its own.
  const bool accepted = done && reply == packet;
  if (done && reply != packet) runtime.global_allocator().deallocate(reply);
  runtime.releaseSession(session, error);
  return accepted;
}

}  // namespace veldra_test
