// A process that loads the stand-in crypto library, even into the global
// scope, still reaches OpenSSL's own SSL_* and BIO_* functions: a TLS
// handshake over a socket pair runs as without it.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>
#include <thread>

#define LWL_NO_TLS_DECLARATIONS 1
#include "platform/LockwellCore/StandIn.hpp"
#include "support/child.h"
#include "support/skip.h"

namespace {

const char* const kSharedNames[] = {
    "BIO_free", "BIO_free_all", "BIO_new", "BIO_read", "BIO_write", "SSL_CTX_free", "SSL_CTX_new",
    "SSL_accept", "SSL_connect", "SSL_ctrl", "SSL_do_handshake", "SSL_free", "SSL_get_state", "SSL_new",
    "SSL_pending", "SSL_read", "SSL_set_bio", "SSL_set_fd", "SSL_shutdown", "SSL_write"};

// Deleter that lets CtxPtr free both contexts with SSL_CTX_free on every return from handshake,
// the early failure return included.
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

// Outcome of one handshake. It holds the results of SSL_connect and SSL_accept (1 on success, 0 if
// never run), the client's verify result (-1 if never read) and the text each side received.
// expectHandshake compares every field.
struct Handshake {
  int connected = 0, accepted = 0;
  long verified = -1;
  std::string received, reply;
};

// A TLS handshake between two contexts of this process over a socket pair,
// with a certificate made by the openssl command; "ping" and "pong" after it.
Handshake handshake(const veldra_test::TempDir& dir) {
  Handshake h;
  const std::string cert = dir.file("server.pem"), key = dir.file("server.key");
  // Makes a self-signed P-256 certificate for localhost with a matching subjectAltName. The client
  // can then trust it as its only CA through load_verify_locations and also match it by host name
  // through SSL_set1_host.
  veldra_test::ProgramResult made = lwl_test::openssl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out",
       cert, "-subj", "/CN=localhost", "-days", "2", "-addext", "subjectAltName=DNS:localhost"});
  EXPECT_EQ(made.status, 0) << made.err;
  CtxPtr server(SSL_CTX_new(TLS_server_method())), client(SSL_CTX_new(TLS_client_method()));
  int fds[2];
  // Any failed setup step returns the default Handshake, so expectHandshake reports each field as
  // wrong instead of the test hanging or crashing.
  if (made.status != 0 || !server || !client ||
      SSL_CTX_use_certificate_file(server.get(), cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(server.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(client.get(), cert.c_str(), nullptr) != 1 ||
      ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    ADD_FAILURE() << "cannot prepare the handshake";
    return h;
  }
  // With SSL_VERIFY_PEER and no callback, SSL_connect fails when the chain or the host name does
  // not check out, so a connected value of 1 already implies verification.
  SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
  // The server side runs on its own thread because SSL_accept and SSL_connect wait on each other
  // over the blocking socket pair. h, server and fds are captured by reference and stay alive
  // until the join below.
  std::thread serverSide([&] {
    SSL* s = SSL_new(server.get());
    SSL_set_fd(s, fds[1]);
    h.accepted = SSL_accept(s);
    char buffer[16] = {};
    int n = h.accepted == 1 ? SSL_read(s, buffer, sizeof buffer) : 0;
    if (n > 0) {
      h.received.assign(buffer, static_cast<size_t>(n));
      SSL_write(s, "pong", 4);
    }
    SSL_shutdown(s);
    SSL_free(s);
    // OpenSSL's error queue is per thread, so the server thread clears its own queue before it
    // ends.
    ERR_clear_error();
  });
  SSL* c = SSL_new(client.get());
  SSL_set_fd(c, fds[0]);
  SSL_set1_host(c, "localhost");
  h.connected = SSL_connect(c);
  // If connect fails, the client's socket is shut down in both directions so the server's
  // SSL_accept or SSL_read sees end of stream. Without that, the join below could wait forever.
  if (h.connected == 1) {
    char reply[16] = {};
    SSL_write(c, "ping", 4);
    int n = SSL_read(c, reply, sizeof reply);
    if (n > 0) h.reply.assign(reply, static_cast<size_t>(n));
  } else {
    ::shutdown(fds[0], SHUT_RDWR);
  }
  // The verify result is read even after a failed connect, so a rejected certificate shows up as a
  // nonzero X509 code rather than -1.
  h.verified = SSL_get_verify_result(c);
  SSL_shutdown(c);
  SSL_free(c);
  // The join comes before both descriptors are closed, so the server thread never works on a
  // closed descriptor.
  serverSide.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ERR_clear_error();
  return h;
}

void expectHandshake(const Handshake& h) {
  EXPECT_EQ(h.connected, 1);
  EXPECT_EQ(h.accepted, 1);
  EXPECT_EQ(h.verified, X509_V_OK);
  EXPECT_EQ(h.received, "ping");
  EXPECT_EQ(h.reply, "pong");
}

TEST(LockwellCoreCoexistence, OpenSSLKeepsItsOwnNamesAndHandshakesWithTheStandInGloballyLoaded) {
  VELDRA_REQUIRE(!lwl_test::opensslProgram().empty(), "the openssl command");
  void* standIn = ::dlopen(lwl_test::libraryPath().c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(standIn, nullptr) << ::dlerror();
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, so this finds the
  // libssl the test program was linked with without loading a second copy.
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(ssl, nullptr) << "the test program links libssl";
  for (const char* name : kSharedNames) {
    void* ours = ::dlsym(standIn, name);
    void* theirs = ::dlsym(ssl, name);  // libcrypto's BIO_* through libssl's dependencies
    ASSERT_NE(ours, nullptr) << name;
    ASSERT_NE(theirs, nullptr) << name;
    EXPECT_NE(ours, theirs) << name;
    // The lookup still returns OpenSSL's address because libraries loaded at startup come before
    // one added later with RTLD_GLOBAL in the global search order.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, name), theirs) << name;
  }
  EXPECT_EQ(reinterpret_cast<void*>(&::SSL_new), ::dlsym(ssl, "SSL_new"));
  EXPECT_EQ(reinterpret_cast<void*>(&::BIO_new), ::dlsym(ssl, "BIO_new"));
  veldra_test::TempDir dir("lwl-tls");
  expectHandshake(handshake(dir));
}

TEST(LockwellCoreCoexistence, HandshakeRuns) {
  VELDRA_REQUIRE(!lwl_test::opensslProgram().empty(), "the openssl command");
  veldra_test::TempDir dir("lwl-tls");
  expectHandshake(handshake(dir));
}

// Run by the next test in a process that preloads the stand-in ahead of OpenSSL.
VELDRA_CHILD_TEST(LockwellCoreCoexistenceChild, HandshakeRunsPreloaded) {
  // RTLD_NOLOAD succeeds only because LD_PRELOAD already mapped the library into this child.
  void* standIn = ::dlopen(lwl_test::libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(standIn, nullptr) << "the stand-in was preloaded";
  // Linked references carry OpenSSL's version: they pass the stand-in by.
  EXPECT_NE(reinterpret_cast<void*>(&::SSL_new), ::dlsym(standIn, "SSL_new"));
  EXPECT_NE(reinterpret_cast<void*>(&::BIO_new), ::dlsym(standIn, "BIO_new"));
  veldra_test::TempDir dir("lwl-tls");
  expectHandshake(handshake(dir));
}

TEST(LockwellCoreCoexistence, HandshakeRunsWithTheStandInPreloadedAheadOfOpenSSL) {
  VELDRA_REQUIRE(!lwl_test::opensslProgram().empty(), "the openssl command");
  // Any existing sanitizer options are kept, and the link-order flag is appended after them.
  const char* asan = std::getenv("ASAN_OPTIONS");
  VELDRA_EXPECT_CHILD_PASSED(veldra_test::runChild(
      "LockwellCoreCoexistenceChild.HandshakeRunsPreloaded",
      {"LD_PRELOAD=" + lwl_test::libraryPath(),
       // The sanitizer runtime then is not the first library; it need not be.
       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}));
}

}  // namespace
