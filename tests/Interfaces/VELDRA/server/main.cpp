// The test server as a program: serves logons on 127.0.0.1 until its
// standard input ends.
//
//   veldra_test_server [password]
//
// Prints "port <n>" once it listens; the stored verifier is the one of
// password (default "Secret-Pa55").
#include <unistd.h>

#include <cstdio>

#include "Interfaces/VELDRA/server/TestServer.h"

int main(int argc, char** argv) {
  veldra_test::TestServer server;
  if (server.port() == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  server.setPassword(argc > 1 ? argv[1] : "Secret-Pa55");
  server.start();
  std::printf("port %u\n", unsigned(server.port()));
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
