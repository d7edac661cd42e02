// The test server as a program: serves logons on 127.0.0.1 until its
// standard input ends.
//
//   veldra_test_server [--tls KEYSTORE TRUSTSTORE] [password]
//
// Prints "port <n>" once it listens; the stored verifier is the one of
// password (default "Secret-Pa55"). With --tls every connection starts
// with the TLS handshake (KEYSTORE: the server's certificate and key in one
// PEM file; TRUSTSTORE: PEM certificates).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Interfaces/VELDRA/server/TestServer.h"

int main(int argc, char** argv) {
  int next = 1;
  const char* keyStore = nullptr;
  const char* trustStore = nullptr;
  if (next < argc && std::strcmp(argv[next], "--tls") == 0) {
    if (next + 2 >= argc) {
      std::fprintf(stderr, "usage: %s [--tls KEYSTORE TRUSTSTORE] [password]\n", argv[0]);
      return 2;
    }
    keyStore = argv[next + 1];
    trustStore = argv[next + 2];
    next += 3;
  }
  if (argc - next > 1) {
    std::fprintf(stderr, "usage: %s [--tls KEYSTORE TRUSTSTORE] [password]\n", argv[0]);
    return 2;
  }
  veldra_test::TestServer server;
  if (server.port() == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  server.setPassword(next < argc ? argv[next] : "Secret-Pa55");
  if (keyStore != nullptr) server.setTls(keyStore, trustStore);
  server.start();
  std::printf("port %u\n", unsigned(server.port()));
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {}
  return 0;
}
