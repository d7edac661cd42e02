// The TLS filter with the OpenSSL context and engine against real peers on
// loopback: `openssl s_server -rev` and `openssl s_client` (TLS 1.2 and 1.3),
// our initiator against our acceptor, and peers that must be refused (an
// untrusted certificate, a wrong host name, an expired certificate, a peer
// that closes inside a record). Certificates are made with the openssl
// command in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Communication/Raw/Socket.hpp"
#include "Network/ServerSocket.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Raised.h"
#include "Crypto/SSL/Filter.hpp"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "support/skip.h"

extern char** environ;

namespace {

using Network::ServerSocket;
using Communication::Raw::Socket;
using Communication::Raw::Stream;
using Crypto::SSL::Filter;

const char* const kOpenssl = "/usr/bin/openssl";

using crypto_test::Raised;
using crypto_test::raisedBy;

// Every wait on a peer ends on what the peer signals (a line of output, its
// exit, a record). Its limit only catches a peer that hangs: far beyond what
// a peer takes on a busy machine, and no check depends on it. Acceptors get
// it too, in place of the filter's default handshake timeout of 3 s.
const int kPeerHangMs = 120000;

// ---- certificates -------------------------------------------------------------

// A CA, leaves signed by it and one self-signed leaf; each leaf also as a key
// store (certificate chain and key in one PEM file).
class Certificates {
 public:
  bool make(const std::string& dir, std::string& failure) {
    dir_ = dir;
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Filter Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"},
             failure))
      return false;
    struct Leaf {
      const char* name;
      const char* san;
      const char* days;
      bool signedByCA;
    } leaves[] = {{"server", "DNS:localhost,IP:127.0.0.1", "2", true},
                  {"client", "DNS:localhost", "2", true},
                  {"wronghost", "DNS:wrong.example", "2", true},
                  {"expired", "DNS:localhost,IP:127.0.0.1", "-1", true},
                  {"untrusted", "DNS:localhost,IP:127.0.0.1", "2", false}};
    for (const Leaf& l : leaves) {
      std::string n = l.name;
      std::string ext = path(n + ".ext");
      writeFile(ext, std::string("subjectAltName=") + l.san +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n");
      if (!run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                path(n + ".key"), "-out", path(n + ".csr"), "-subj", "/CN=localhost"},
               failure))
        return false;
      std::vector<std::string> sign = {"x509", "-req", "-in", path(n + ".csr"), "-days", l.days,
                                       "-extfile", ext, "-out", path(n + ".pem")};
      if (l.signedByCA)
        sign.insert(sign.end(), {"-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial"});
      else
        sign.insert(sign.end(), {"-signkey", path(n + ".key")});
      if (!run(sign, failure)) return false;
      writeFile(keyStore(n), veldra_test::readFile(path(n + ".pem")) + veldra_test::readFile(path(n + ".key")));
    }
    return true;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string keyStore(const std::string& leaf) const { return path(leaf + ".keystore.pem"); }
  std::string trustStore() const { return path("ca.pem"); }

 private:
  bool run(const std::vector<std::string>& args, std::string& failure) {
    veldra_test::ProgramResult r = veldra_test::runProgram(kOpenssl, args, dir_);
    if (r.status == 0) return true;
    failure = "openssl " + args[0] + " failed: " + r.err;
    return false;
  }
  static void writeFile(const std::string& p, const std::string& text) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  }
  std::string dir_;
};

// ---- an openssl process with pipes --------------------------------------------

// Started with its standard input and output on pipes and its errors in a
// file; killed and reaped at the end of the scope.
class OpensslProcess {
 public:
  bool start(const std::vector<std::string>& args, const std::string& errPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words(1, kOpenssl);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, kOpenssl, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  ~OpensslProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  void write(const std::string& text) {
    ssize_t ignored = ::write(stdin_, text.data(), text.size());
    (void)ignored;
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Reads output until a line contains `marker`; the line, or "" when the
  // process ends or stays silent for timeoutMs.
  std::string lineWith(const std::string& marker, int timeoutMs = kPeerHangMs) {
    for (;;) {
      size_t at;
      while ((at = output_.find('\n', scanned_)) != std::string::npos) {
        std::string line = output_.substr(scanned_, at - scanned_);
        scanned_ = at + 1;
        if (line.find(marker) != std::string::npos) return line;
      }
      if (!readSome(timeoutMs)) return "";
    }
  }
  // Everything it writes until it ends (or stays silent for timeoutMs).
  std::string rest(int timeoutMs = kPeerHangMs) {
    while (readSome(timeoutMs)) {
    }
    return output_.substr(scanned_);
  }
  // True when the process ends within timeoutMs; it is then reaped.
  bool endsWithin(int timeoutMs) {
    if (pid_ <= 0) return false;
    for (int waited = 0;; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (waited >= timeoutMs) return false;
      ::usleep(10000);
    }
  }
  // Exit status once it ended (-1: killed or not started).
  int finish() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool readSome(int timeoutMs) {
    struct pollfd p = {stdout_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, size_t(n));
    return true;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
  size_t scanned_ = 0;
};

// ---- fixture --------------------------------------------------------------------

class FilterPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access(kOpenssl, X_OK) != 0) return;
    dir_ = new veldra_test::TempDir("filterpeers");
    certs_ = new Certificates;
    if (!certs_->make(dir_->path(), failure_)) return;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
    certs_ = nullptr;
    dir_ = nullptr;
    ready_ = false;
  }
  void SetUp() override {
    VELDRA_REQUIRE(::access(kOpenssl, X_OK) == 0, "the openssl command");
    ASSERT_TRUE(ready_) << failure_;
    // A process-wide configuration that needs no home directory: the
    // per-connection ones start from it.
    Crypto::ConfigurationHndl process = config_test::makeDefault(Crypto::getAllocator());
    process->setProviderType(Crypto::Provider::TypeOpenSSL);
    process->setExternalValid();
    process_.reset(new config_test::ProcessConfiguration(process));
    stores_.reset(new tls_test::StoreFactoryScope);
  }
  void TearDown() override {
    stores_.reset();
    process_.reset();
  }
  std::unique_ptr<config_test::ProcessConfiguration> process_;
  std::unique_ptr<tls_test::StoreFactoryScope> stores_;

  // A per-connection configuration over the PEM stores, verifying the peer
  // as `host` when host is not null.
  static Crypto::ConfigurationHndl configuration(const std::string& keyStore, const char* host) {
    Crypto::ConfigurationHndl c = Crypto::Configuration::create(Crypto::getAllocator());
    c->setNewExternalConfiguration("openssl", keyStore.c_str(), certs_->trustStore().c_str());
    c->setExternalCertificateVerificationRequired(host != nullptr);
    if (host != nullptr) c->setTargetPrincipalName(host);
    return c;
  }

  // s_server -rev with the leaf's certificate on a port of its choice.
  std::string startServer(OpensslProcess& server, const std::string& leaf, const char* version,
                          bool requireClientCertificate) {
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0", "-cert", certs_->path(leaf + ".pem"),
                                     "-key", certs_->path(leaf + ".key"), "-naccept", "1", "-rev", version};
    if (requireClientCertificate) args.insert(args.end(), {"-CAfile", certs_->trustStore(), "-Verify", "1"});
    if (!server.start(args, certs_->path("s_server.err"))) return "";
    std::string line = server.lineWith("ACCEPT");
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? "" : line.substr(colon + 1);
  }

  static veldra_test::TempDir* dir_;
  static Certificates* certs_;
  static std::string failure_;
  static bool ready_;
};

veldra_test::TempDir* FilterPeers::dir_ = nullptr;
Certificates* FilterPeers::certs_ = nullptr;
std::string FilterPeers::failure_;
bool FilterPeers::ready_ = false;

// Owns a filter made by Filter::create.
struct FilterPtr {
  Filter* f;
  ~FilterPtr() { Filter::destroy(f); }
  Filter* operator->() const { return f; }
};

// Receives until the text ends with a newline.
std::string receiveLine(Stream& s) {
  std::string line;
  char buffer[256];
  int64_t t = 0;
  while (line.empty() || line.back() != '\n') {
    size_t n = s.receive(buffer, sizeof buffer, t);
    if (n == 0) break;
    line.append(buffer, n);
  }
  return line;
}

void sendAll(Stream& s, const std::string& text) {
  int64_t t = 0;
  ASSERT_EQ(s.send(text.data(), text.size(), t), text.size());
}

// ---- our initiator against s_server ---------------------------------------------

TEST_F(FilterPeers, InitiatorTalksToOpensslServer) {
  struct Case {
    const char* version;
    bool clientCertificate;
    const char* host;  // the certificate names DNS:localhost and IP:127.0.0.1
  } cases[] = {{"-tls1_2", false, "localhost"}, {"-tls1_2", true, "localhost"}, {"-tls1_3", false, "localhost"},
               {"-tls1_3", true, "localhost"}, {"-tls1_3", false, "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.clientCertificate ? " with client certificate" : "") + " to " + c.host);
    OpensslProcess server;
    std::string port = startServer(server, "server", c.version, c.clientCertificate);
    ASSERT_FALSE(port.empty()) << veldra_test::readFile(certs_->path("s_server.err"));
    Socket socket;
    socket.connectTo("127.0.0.1", uint16_t(std::atoi(port.c_str())));
    FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                    configuration(certs_->keyStore("client"), c.host), Crypto::getAllocator())};
    filter->connect();
    sendAll(*filter.f, "hello world\n");
    EXPECT_EQ(receiveLine(*filter.f), "dlrow olleh\n");
    Crypto::SSL::EngineHndl engine = filter->getEngine();
    ASSERT_TRUE(engine.is_valid());
    EXPECT_TRUE(engine->getPeerCertificate().is_valid());
    duz::string suite(Crypto::getAllocator());
    EXPECT_TRUE(engine->getCipherSuite(suite));
    filter->shutdown();
  }
}

TEST_F(FilterPeers, InitiatorRefusesServersItMustNotTrust) {
  // OpenSSL checks the chain, the dates and the name in the handshake.
  struct Case {
    const char* leaf;
    const char* host;
  } cases[] = {{"untrusted", "localhost"}, {"expired", "localhost"}, {"wronghost", "localhost"},
               {"server", "db.example"},
               // The host as an address: only the IP entries count.
               {"server", "127.0.0.2"}, {"wronghost", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    OpensslProcess server;
    std::string port = startServer(server, c.leaf, "-tls1_3", false);
    ASSERT_FALSE(port.empty());
    Socket socket;
    socket.connectTo("127.0.0.1", uint16_t(std::atoi(port.c_str())));
    FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                    configuration(certs_->keyStore("client"), c.host), Crypto::getAllocator())};
    Raised r = raisedBy([&] { filter->connect(); });
    EXPECT_EQ(r.number, 300015) << r.text;
    EXPECT_NE(r.text.find("certificate verify failed"), std::string::npos) << r.text;
    int64_t t = 0;
    char b[4];
    EXPECT_EQ(filter->receive(b, sizeof b, t), 0u);  // nothing is established
  }
}

TEST_F(FilterPeers, InitiatorWithoutVerificationAcceptsAnyServer) {
  OpensslProcess server;
  std::string port = startServer(server, "untrusted", "-tls1_2", false);
  ASSERT_FALSE(port.empty());
  Socket socket;
  socket.connectTo("127.0.0.1", uint16_t(std::atoi(port.c_str())));
  FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                  configuration(certs_->keyStore("client"), nullptr), Crypto::getAllocator())};
  filter->connect();
  sendAll(*filter.f, "abc\n");
  EXPECT_EQ(receiveLine(*filter.f), "cba\n");
}

// ---- our acceptor against s_client -----------------------------------------------

TEST_F(FilterPeers, AcceptorServesOpensslClient) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    ServerSocket listener;
    OpensslProcess client;
    ASSERT_TRUE(client.start({"s_client", "-connect", "127.0.0.1:" + std::to_string(listener.getPort()), version,
                              "-cert", certs_->path("client.pem"), "-key", certs_->path("client.key"), "-CAfile",
                              certs_->trustStore(), "-verify_return_error", "-ign_eof"},
                             certs_->path("s_client.err")));
    client.write("ping\n");
    Socket socket(listener.acceptDescriptor(kPeerHangMs));
    FilterPtr filter{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL,
                                    configuration(certs_->keyStore("server"), "localhost"), Crypto::getAllocator())};
    filter->setTimeout(kPeerHangMs);
    filter->accept(nullptr, 0);
    EXPECT_EQ(receiveLine(*filter.f), "ping\n");
    // The client proved its certificate.
    EXPECT_TRUE(filter->getEngine()->getPeerCertificate().is_valid());
    sendAll(*filter.f, "pong\n");
    filter->shutdown();
    socket.shutdown();
    client.closeInput();
    std::string out = client.rest();
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_EQ(client.finish(), 0) << veldra_test::readFile(certs_->path("s_client.err"));
  }
}

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// An acceptor that refuses a client tells it why: s_client reads the alert
// and ends at once, although our side keeps the connection open.
TEST_F(FilterPeers, RefusedOpensslClientsLearnWhyAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> clientArgs;
    Crypto::SSL::ProtocolVersion minVersion, maxVersion;
    const char* cipherSuites;
  } cases[] = {
      {"protocol too old", {"-tls1_2"}, Crypto::SSL::HIGHEST_AVAILABLE, Crypto::SSL::HIGHEST_AVAILABLE, ""},  // TLS 1.3 only
      {"no shared cipher",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
       Crypto::SSL::TLS12,
       Crypto::SSL::TLS12,
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"untrusted client certificate",
       {"-tls1_2", "-cert", certs_->path("untrusted.pem"), "-key", certs_->path("untrusted.key")},
       Crypto::SSL::TLS12,
       Crypto::SSL::HIGHEST_AVAILABLE,
       ""},
      {"expired client certificate",
       {"-tls1_3", "-cert", certs_->path("expired.pem"), "-key", certs_->path("expired.key")},
       Crypto::SSL::TLS12,
       Crypto::SSL::HIGHEST_AVAILABLE,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSocket listener;
    std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(listener.getPort()),
                                     "-CAfile", certs_->trustStore()};
    args.insert(args.end(), c.clientArgs.begin(), c.clientArgs.end());
    if (std::find(args.begin(), args.end(), "-cert") == args.end())
      args.insert(args.end(), {"-cert", certs_->path("client.pem"), "-key", certs_->path("client.key")});
    OpensslProcess client;
    ASSERT_TRUE(client.start(args, certs_->path("s_client.err")));  // its input stays open
    Socket socket(listener.acceptDescriptor(kPeerHangMs));
    Crypto::ConfigurationHndl config = configuration(certs_->keyStore("server"), "localhost");
    config->setSSLVersions(c.minVersion, c.maxVersion);
    config->setExternalSSLCipherSuites(c.cipherSuites);
    FilterPtr filter{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, config,
                                    Crypto::getAllocator())};
    filter->setTimeout(kPeerHangMs);
    Raised r = raisedBy([&] { filter->accept(nullptr, 0); });
    EXPECT_NE(r.number, 0) << r.text;
    EXPECT_EQ(r.text.find("Timeout"), std::string::npos) << r.text;
    // The socket stays open while the client is waited for: only the alert
    // can end it.
    EXPECT_TRUE(client.endsWithin(kPeerHangMs));
    EXPECT_NE(veldra_test::readFile(certs_->path("s_client.err")).find("alert"), std::string::npos)
        << veldra_test::readFile(certs_->path("s_client.err"));
  }
}

// ---- peers that are no TLS ----------------------------------------------------------

// Shuts a socket down after a while unless stopped first: bounds how long
// a test waits on a filter that would wait for ever.
class Watchdog {
 public:
  Watchdog(Socket& socket, int seconds)
      : thread_([this, &socket, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!condition_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped_; }))
            socket.shutdown();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    condition_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool stopped_ = false;
  std::thread thread_;
};

// A server that speaks another protocol and keeps the connection open
// fails connect at once; one that says nothing (or stops inside a record)
// fails it when the timeout set on the socket runs out.
TEST_F(FilterPeers, PeersThatAreNoTlsFailConnectWithinTheTimeout) {
  const unsigned timeout = 400;
  // Where no timeout is to run out the socket's is 10 minutes; a watchdog
  // ends a filter that waits after 2 minutes, and every case must be over
  // within 1 minute: the bound fails only a filter that waited for more
  // bytes, however busy the machine is.
  const unsigned noTimeout = 600000;
  const int watchdogSeconds = 120;
  const int64_t bound = 60000;
  struct Case {
    const char* name;
    std::string greeting;
    int error;  // 0: the socket's timeout error
    const char* text;
  } cases[] = {
      {"mail server greeting", "220 mail.example.test ESMTP ready\r\n", 300013, "peer sent no TLS record"},
      {"HTTP reply", "HTTP/1.1 400 Bad Request\r\nConnection: keep-alive\r\n\r\n", 300013,
       "peer sent no TLS record"},
      {"header announcing 0xFFFF bytes", std::string("\x16\x03\x03\xff\xff", 5), 300013, "length 65535"},
      {"silent peer", "", 0, "Timeout waiting for data"},
      {"header, then silence", std::string("\x16\x03\x03\x00\x40", 5), 0, "Timeout waiting for data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSocket raw;
    Socket socket;
    socket.connectTo("127.0.0.1", raw.getPort());
    socket.setTimeout(c.error == 0 ? timeout : noTimeout);
    Socket peer(raw.acceptDescriptor(kPeerHangMs));
    int64_t t = 0;
    if (!c.greeting.empty()) peer.send(c.greeting.data(), c.greeting.size(), t);
    FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                    configuration(certs_->keyStore("client"), "localhost"), Crypto::getAllocator())};
    const auto start = std::chrono::steady_clock::now();
    Raised r;
    {
      Watchdog watchdog(peer, watchdogSeconds);
      r = raisedBy([&] { filter->connect(); });
    }
    const int64_t elapsed = millisecondsSince(start);
    if (c.error != 0) {
      EXPECT_EQ(r.number, c.error) << r.text;
    } else {
      EXPECT_GE(elapsed, int64_t(timeout) - 50);
    }
    EXPECT_LT(elapsed, bound);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }

  // A client that sends an HTTP request to our acceptor, and waits.
  ServerSocket listener;
  Socket client;
  client.connectTo("127.0.0.1", listener.getPort());
  const std::string request = "GET / HTTP/1.1\r\nHost: db.example.test\r\n\r\n";
  int64_t t = 0;
  client.send(request.data(), request.size(), t);
  Socket socket(listener.acceptDescriptor(kPeerHangMs));
  FilterPtr filter{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL,
                                  configuration(certs_->keyStore("server"), "localhost"), Crypto::getAllocator())};
  filter->setTimeout(noTimeout);
  const auto start = std::chrono::steady_clock::now();
  Raised r;
  {
    Watchdog watchdog(client, watchdogSeconds);
    r = raisedBy([&] { filter->accept(nullptr, 0); });
  }
  EXPECT_EQ(r.number, 300013) << r.text;
  EXPECT_LT(millisecondsSince(start), bound);
}

// ---- ours against ours --------------------------------------------------------------

// Our acceptor on a thread of its own (no process is started there).
class OwnServer {
 public:
  template <class Body>
  OwnServer(ServerSocket& listener, Crypto::ConfigurationHndl config, Body body)
      : thread_([this, &listener, config, body] {
          error_ = raisedBy([&] {
            Socket socket(listener.acceptDescriptor(kPeerHangMs));
            FilterPtr filter{Filter::create(&socket, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, config,
                                            Crypto::getAllocator())};
            filter->setTimeout(kPeerHangMs);
            filter->accept(nullptr, 0);
            body(*filter.f, socket);
          }).text;
        }) {}
  // The acceptor's error text, "" when none.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  ~OwnServer() { join(); }

 private:
  std::string error_;
  std::thread thread_;
};

TEST_F(FilterPeers, InitiatorAndAcceptorMoveDataBothWays) {
  ServerSocket listener;
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
  OwnServer server(listener, configuration(certs_->keyStore("server"), "localhost"), [&](Filter& f, Socket&) {
    std::string got;
    std::vector<char> buffer(70000);
    int64_t t = 0;
    while (got.size() < big.size()) got.append(buffer.data(), f.receive(buffer.data(), buffer.size(), t));
    if (got != big) return;
    f.send(got.data(), got.size(), t);  // echoed in records of 16 KiB
    f.shutdown();
  });
  Socket socket;
  socket.connectTo("127.0.0.1", listener.getPort());
  FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                  configuration(certs_->keyStore("client"), "localhost"), Crypto::getAllocator())};
  filter->connect();
  int64_t t = 0;
  ASSERT_EQ(filter->send(big.data(), big.size(), t), big.size());
  std::string back;
  char small[1000];  // small reads: the rest of each record is held
  while (back.size() < big.size()) {
    size_t n = filter->receive(small, sizeof small, t);
    ASSERT_GT(n, 0u);
    back.append(small, n);
  }
  EXPECT_TRUE(back == big);
  EXPECT_EQ(server.join(), "");
}

TEST_F(FilterPeers, APeerThatClosesInsideARecordIsAnError) {
  // After the handshake: the acceptor writes a record header and part of its
  // body in the clear, then closes.
  ServerSocket listener;
  OwnServer server(listener, configuration(certs_->keyStore("server"), "localhost"), [](Filter&, Socket& s) {
    int64_t t = 0;
    const char partial[] = "\x17\x03\x03\x01\x00partial";
    s.send(partial, sizeof partial - 1, t);
    s.shutdown();
  });
  Socket socket;
  socket.connectTo("127.0.0.1", listener.getPort());
  FilterPtr filter{Filter::create(&socket, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                  configuration(certs_->keyStore("client"), "localhost"), Crypto::getAllocator())};
  filter->connect();
  EXPECT_EQ(server.join(), "");
  char b[64];
  int64_t t = 0;
  Raised r = raisedBy([&] { filter->receive(b, sizeof b, t); });
  EXPECT_NE(r.text.find("Connection closed by peer"), std::string::npos) << r.text;

  // During the handshake: a raw server answers the ClientHello with half a
  // record and closes. The initiator runs non-blocking, so no thread is needed.
  ServerSocket raw;
  Socket socket2;
  socket2.connectTo("127.0.0.1", raw.getPort());
  socket2.setMode(Stream::ModeNonBlocking);
  FilterPtr filter2{Filter::create(&socket2, Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                   configuration(certs_->keyStore("client"), "localhost"), Crypto::getAllocator())};
  filter2->connect();  // sends the ClientHello, would block
  EXPECT_EQ(filter2->getEngine()->getHandshakeStatus(), Crypto::SSL::Engine::NeedWrap);
  {
    Socket peer(raw.acceptDescriptor(kPeerHangMs));
    peer.waitMessage(kPeerHangMs);
    char hello[4096];
    peer.receive(hello, sizeof hello, t);
    const char half[] = "\x16\x03\x03\x00\x40half";
    peer.send(half, sizeof half - 1, t);
  }  // closed
  socket2.waitMessage(kPeerHangMs);
  r = raisedBy([&] {
    for (int i = 0; i < 1000; ++i) {  // each call takes what has come
      filter2->connect();
      socket2.waitMessage(kPeerHangMs);
    }
  });
  // Closed or reset, depending on what the peer had not read.
  EXPECT_NE(r.text.find("by peer"), std::string::npos) << r.text;
}

}  // namespace
