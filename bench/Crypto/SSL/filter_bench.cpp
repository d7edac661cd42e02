// The TLS filter over loopback against a plain harness that calls OpenSSL's
// SSL_read/SSL_write on the sockets itself, both with the same certificates,
// protocol (TLS 1.3) and suite:
//   - 64 MiB from an initiator to an acceptor in 16 KiB writes;
//   - one full handshake (client verifies the server and its name, the
//     server requires a client certificate) and one byte back.
// CPU time is the whole process's (sender and receiver threads). The
// contexts are made once, outside the measurement, on both sides.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Communication/Raw/Socket.hpp"
#include "Network/ServerSocket.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "duz/exception"

namespace {

using Network::ServerSocket;
using Communication::Raw::Socket;
using Crypto::SSL::Filter;

// The harness writes to sockets whose peer may have gone.
const bool kNoSigpipe = (::signal(SIGPIPE, SIG_IGN), true);

// 64 << 20 = 67108864 bytes per iteration. In 16384-byte writes that is 4096 sends per iteration.
constexpr size_t kTotal = 64u << 20;
constexpr size_t kWrite = 16384;

// ---- certificates, made once with the openssl command ------------------------------

struct Files {
  // Every path lies under dir. The two store files each hold a certificate followed by its key.
  std::string dir, ca, serverCert, serverKey, clientCert, clientKey, serverStore, clientStore;
};

// Stderr is discarded, and any non-zero status throws. A failing openssl call therefore aborts the
// first files() call instead of leaving files half made.
void run(const std::string& command) {
  if (std::system((command + " 2>/dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// A folder of its own, removed when the program ends.
struct Folder {
  std::string path;
  Folder() {
    // mkdtemp rewrites the XXXXXX in the array itself, so tmpl holds the created path afterwards.
    char tmpl[] = "/tmp/filterbench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~Folder() {
    // Runs at static destruction and removes the whole folder. Its status is ignored because
    // nothing can be done about a failure at that point.
    int ignored = std::system(("rm -rf " + path).c_str());
    (void)ignored;
  }
};

const Files& files() {
  // Function-local statics are built on the first call only, so every benchmark shares one folder
  // and one set of certificates.
  static Folder folder;
  static Files f = [] {
    Files r;
    r.dir = folder.path;
    // Options shared by every key: P-256 EC keys written unencrypted (-nodes), so no pass phrase
    // is needed when loading them.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    r.ca = r.dir + "/ca.pem";
    // A self-signed CA certificate valid for 2 days, marked as a CA and allowed to sign
    // certificates.
    run("openssl req -x509" + ec + " -keyout " + r.dir + "/ca.key -out " + r.ca +
        " -days 2 -subj /CN=BenchCA -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign");
    // The extension file given to both leaf certificates. The name localhost is what the client's
    // name check and setTargetPrincipalName expect, and CA:FALSE keeps the leaves from signing.
    run("printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > " + r.dir + "/ext");
    // Server and client get the same steps: a new key and request with CN localhost, signing by
    // the CA, then the certificate and key joined into one .store file for our configuration.
    for (const char* n : {"server", "client"}) {
      std::string base = r.dir + "/" + n;
      run("openssl req -new" + ec + " -keyout " + base + ".key -out " + base + ".csr -subj /CN=localhost");
      // -CAcreateserial makes the CA serial file on the first signing, so the second signing can
      // reuse it.
      run("openssl x509 -req -in " + base + ".csr -CA " + r.ca + " -CAkey " + r.dir + "/ca.key -CAcreateserial -days 2 -extfile " +
          r.dir + "/ext -out " + base + ".pem");
      run("cat " + base + ".pem " + base + ".key > " + base + ".store");
    }
    r.serverCert = r.dir + "/server.pem";
    r.serverKey = r.dir + "/server.key";
    r.clientCert = r.dir + "/client.pem";
    r.clientKey = r.dir + "/client.key";
    r.serverStore = r.dir + "/server.store";
    r.clientStore = r.dir + "/client.store";
    return r;
  }();
  return f;
}

// ---- our side ------------------------------------------------------------------------

// One context per side, made once: the filter takes it from here.
class CachedConfiguration : public Crypto::Configuration {
 public:
  explicit CachedConfiguration(duz::allocator& a) : Configuration(a) {}
  Crypto::ConfigurationHndl copy(duz::allocator&) override { return Crypto::ConfigurationHndl(); }
  void reconfigure() override {}
  void cleanup() override {}
  // Creates the external context on the first call and returns the same handle afterwards, so
  // every filter and handshake reuses one context.
  Crypto::SSL::ContextHndl getExternalSSLContext() override {
    if (!m_hContext.is_valid()) m_hContext = createContext(Crypto::SSL::EXTERNAL, get_allocator());
    return m_hContext;
  }
  Crypto::SSL::ContextHndl getDatabaseReplicationSSLContext() override { return Crypto::SSL::ContextHndl(); }
  Crypto::SSL::ContextHndl getInternalSSLContext() override { return Crypto::SSL::ContextHndl(); }
  Crypto::SSL::ContextHndl getSystemPKISSLContext() override { return Crypto::SSL::ContextHndl(); }

 private:
  Crypto::SSL::ContextHndl m_hContext;
};

// The key and trust stores of our contexts are the OpenSSL provider's PEM
// stores.
void installStores() {
  // The static initializer runs install exactly once, however many benchmarks call this.
  static bool installed = (Crypto::X509::OpenSSL::CertificateStore::install(), true);
  (void)installed;
}

Crypto::ConfigurationHndl ourConfiguration(const std::string& store) {
  duz::allocator& a = Crypto::getAllocator();
  // The object is built with placement new in memory taken from the crypto allocator, and is also
  // given that allocator.
  Crypto::ConfigurationHndl c(new (a.allocate(sizeof(CachedConfiguration))) CachedConfiguration(a));
  // The store file holds this side's certificate and key. The CA file is the trust anchor for
  // checking the peer.
  c->setNewExternalConfiguration("openssl", store.c_str(), files().ca.c_str());
  c->setExternalCertificateVerificationRequired(true);
  // Matches the subjectAltName DNS:localhost written into both leaf certificates.
  c->setTargetPrincipalName("localhost");
  // Called here to build the context before timing starts, so the handshake benchmark does not pay
  // for it on its first iteration.
  c->getExternalSSLContext();
  return c;
}

struct FilterPtr {
  Filter* f;
  // Filter::destroy runs at scope end, including when the scope is left by an exception.
  ~FilterPtr() { Filter::destroy(f); }
  Filter* operator->() const { return f; }
};

void BM_Throughput_Filter(benchmark::State& state) {
  installStores();
  Crypto::ConfigurationHndl server = ourConfiguration(files().serverStore);
  Crypto::ConfigurationHndl client = ourConfiguration(files().clientStore);
  ServerSocket listener;
  bool ok = true;
  std::thread receiver([&] {
    Socket socket(listener.acceptDescriptor(10000));
    FilterPtr f{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, server, Crypto::getAllocator())};
    f->accept(nullptr, 0);
    std::vector<char> buffer(kWrite);
    int64_t t = 0;
    try {
      // Each round takes exactly the sender's 64 MiB and then acknowledges with one byte. The loop
      // ends only when receive throws after the sender shuts down.
      for (;;) {
        size_t got = 0;
        while (got < kTotal) got += f->receive(buffer.data(), buffer.size(), t);
        f->send("k", 1, t);
      }
    } catch (const duz::exception&) {
      // The sender closed the connection.
    }
  });
  {
    Socket socket;
    socket.connectTo("127.0.0.1", listener.getPort());
    FilterPtr f{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL, client, Crypto::getAllocator())};
    // connect performs the TLS handshake before the measured loop, so throughput excludes it.
    f->connect();
    std::vector<char> data(kWrite, 'x');
    int64_t t = 0;
    for (auto _ : state) {
      for (size_t sent = 0; sent < kTotal; sent += kWrite) f->send(data.data(), kWrite, t);
      char k;
      // Waiting for the acknowledgement keeps iterations from overlapping: one ends only after the
      // receiver has taken all 64 MiB. ok stays false once any acknowledgement fails.
      ok = ok && f->receive(&k, 1, t) == 1;
    }
    // Shutting down makes the receiver's next receive throw, which ends its thread so that join
    // can return.
    f->shutdown();
  }
  receiver.join();
  if (!ok) state.SkipWithError("acknowledgement missing");
  // For example, 10 iterations report 671088640 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_Handshake_Filter(benchmark::State& state) {
  installStores();
  Crypto::ConfigurationHndl server = ourConfiguration(files().serverStore);
  Crypto::ConfigurationHndl client = ourConfiguration(files().clientStore);
  ServerSocket listener;
  // Serves one connection per iteration, and stops when a connection's first byte is 'q'.
  std::thread acceptor([&] {
    for (;;) {
      Socket socket(listener.acceptDescriptor(10000));
      FilterPtr f{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, server, Crypto::getAllocator())};
      char stop;
      int64_t t = 0;
      // MSG_PEEK reads the first byte without consuming it, so a client hello stays in the socket
      // for accept. The call blocks until the peer sends something.
      if (::recv(socket.getDescriptor(), &stop, 1, MSG_PEEK) == 1 && stop == 'q') return;
      try {
        f->accept(nullptr, 0);
        // The byte sent after the handshake lets the client's receive confirm that both sides
        // finished.
        f->send("k", 1, t);
      } catch (const duz::exception&) {
        // The client went away first: the next one.
      }
    }
  });
  for (auto _ : state) {
    Socket socket;
    socket.connectTo("127.0.0.1", listener.getPort());
    FilterPtr f{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL, client, Crypto::getAllocator())};
    f->connect();
    char k;
    int64_t t = 0;
    // Each iteration covers connect, the full handshake with certificates checked both ways, and
    // receipt of one byte.
    f->receive(&k, 1, t);
  }
  // A plain connection that sends only 'q', which the acceptor's peek recognises as the stop
  // signal.
  Socket quit;
  quit.connectTo("127.0.0.1", listener.getPort());
  int64_t t = 0;
  quit.send("q", 1, t);
  acceptor.join();
}

// ---- the harness: OpenSSL on the sockets ----------------------------------------------

SSL_CTX* harnessContext(bool server) {
  const Files& f = files();
  // TLS_method negotiates the highest version both sides support, and the minimum set below
  // excludes anything older than 1.2.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_use_certificate_chain_file(ctx, (server ? f.serverCert : f.clientCert).c_str());
  SSL_CTX_use_PrivateKey_file(ctx, (server ? f.serverKey : f.clientKey).c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_load_verify_locations(ctx, f.ca.c_str(), nullptr);
  // The server demands a client certificate and fails the handshake without one. The client
  // verifies the server against the CA.
  SSL_CTX_set_verify(ctx, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER, nullptr);
  return ctx;
}

SSL* harnessConnection(SSL_CTX* ctx, int fd, bool server) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Makes the client also check that the server certificate names localhost, as our configuration
  // does.
  if (!server) SSL_set1_host(ssl, "localhost");
  if ((server ? SSL_accept(ssl) : SSL_connect(ssl)) != 1) throw std::runtime_error("harness handshake");
  return ssl;
}

void BM_Throughput_OpenSSL(benchmark::State& state) {
  SSL_CTX* serverCtx = harnessContext(true);
  SSL_CTX* clientCtx = harnessContext(false);
  ServerSocket listener;
  std::thread receiver([&] {
    Socket socket(listener.acceptDescriptor(10000));
    SSL* ssl = harnessConnection(serverCtx, socket.getDescriptor(), true);
    std::vector<char> buffer(kWrite);
    for (;;) {
      size_t got = 0;
      while (got < kTotal) {
        int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
        // SSL_read returns 0 or less once the sender shuts the connection down (or on error). That
        // frees the connection and ends the thread.
        if (n <= 0) {
          SSL_free(ssl);
          return;
        }
        got += size_t(n);
      }
      SSL_write(ssl, "k", 1);
    }
  });
  {
    Socket socket;
    socket.connectTo("127.0.0.1", listener.getPort());
    SSL* ssl = harnessConnection(clientCtx, socket.getDescriptor(), false);
    std::vector<char> data(kWrite, 'x');
    for (auto _ : state) {
      // 4096 writes of 16384 bytes, then a wait for the one-byte acknowledgement so iterations do
      // not overlap.
      for (size_t sent = 0; sent < kTotal; sent += kWrite) SSL_write(ssl, data.data(), int(kWrite));
      char k;
      SSL_read(ssl, &k, 1);
    }
    // Sends close_notify, which makes the receiver's pending SSL_read return 0.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  receiver.join();
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(clientCtx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_Handshake_OpenSSL(benchmark::State& state) {
  SSL_CTX* serverCtx = harnessContext(true);
  SSL_CTX* clientCtx = harnessContext(false);
  ServerSocket listener;
  std::thread acceptor([&] {
    for (;;) {
      Socket socket(listener.acceptDescriptor(10000));
      char stop;
      // Same peek-based stop check as the Filter acceptor, done before any TLS work.
      if (::recv(socket.getDescriptor(), &stop, 1, MSG_PEEK) == 1 && stop == 'q') return;
      SSL* ssl = harnessConnection(serverCtx, socket.getDescriptor(), true);
      SSL_write(ssl, "k", 1);
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  });
  for (auto _ : state) {
    Socket socket;
    socket.connectTo("127.0.0.1", listener.getPort());
    SSL* ssl = harnessConnection(clientCtx, socket.getDescriptor(), false);
    char k;
    SSL_read(ssl, &k, 1);
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  Socket quit;
  quit.connectTo("127.0.0.1", listener.getPort());
  int64_t t = 0;
  quit.send("q", 1, t);
  acceptor.join();
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(clientCtx);
}

}  // namespace

// Process CPU time includes the receiver thread, while real time drives the iteration timing.
BENCHMARK(BM_Throughput_Filter)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput_OpenSSL)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Handshake_Filter)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Handshake_OpenSSL)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
