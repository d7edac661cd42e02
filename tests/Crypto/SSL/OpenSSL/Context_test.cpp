// The TLS context over OpenSSL: what initialize builds from the settings
// (read back from the SSL_CTX through the library's own getters) and every
// way it refuses, also store files that would make the library wait (a
// FIFO, an encrypted key) while other threads fork and call the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Raised.h"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "krn/thr/thread_state.h"
#include "support/child.h"
#include "support/forked_child.h"
#include "support/openssl.h"

namespace {

using namespace tls_test;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace ossl = Crypto::Provider::ossl;

// The server side uses the server's key store and the trust store of the test CA. Tests change
// single fields of it.
class TlsContext : public TlsTest {
 protected:
  Side server() const {
    Side s;
    s.keyStore = Material::get().server();
    s.trustStore = Material::get().trust();
    return s;
  }
  // The names OpenSSL enables on a connection of ctx.
  static std::vector<std::string> cipherNames(ossl::SSL_CTX* ctx) {
    Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
    std::vector<std::string> names;
    ossl::SSL* ssl = api.SSL_new(ctx);
    for (int i = 0; ssl != nullptr; ++i) {
      const char* name = api.SSL_get_cipher_list(ssl, i);
      if (name == nullptr) break;
      names.push_back(name);
    }
    if (ssl != nullptr) api.SSL_free(ssl);
    return names;
  }

};

// SMART_DATA_ACCESS is left out because its constructor refuses OpenSSL (see
// SystemPKIIsRefusedByTheConstructor).
TEST_F(TlsContext, MissingKeyStoreFileIsReportedWithItsNameForEveryType) {
  for (Crypto::SSL::ContextType type : {Crypto::SSL::EXTERNAL, Crypto::SSL::INTERNAL,
                                        Crypto::SSL::DATABASE_REPLICATION}) {
    SCOPED_TRACE(Crypto::SSL::convertContextTypeToString(type));
    Side s = server();
    s.keyStore = Material::get().file("no-such-key.pem");
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    const Raised r = raisedBy([&] { makeContext(*c, type); });
    EXPECT_EQ(300010, r.number);
    EXPECT_EQ("SSL key store cannot be found: " + s.keyStore, r.errorText);
  }
}

// A self-signed certificate is requested only for EXTERNAL, only with creation on and only when
// the key store has no certificate. The request comes before the missing-file error, which is
// still raised.
TEST_F(TlsContext, SelfSignedCertificateIsAskedForBeforeTheKeyFileIsChecked) {
  struct Case {
    Crypto::SSL::ContextType type;
    bool createSelfSigned;
    bool keyStoreHasCertificate;
    bool expectRequest;
  };
  const Case cases[] = {
      {Crypto::SSL::EXTERNAL, true, false, true},
      {Crypto::SSL::EXTERNAL, false, false, false},
      {Crypto::SSL::EXTERNAL, true, true, false},
      {Crypto::SSL::INTERNAL, true, false, false},
      {Crypto::SSL::DATABASE_REPLICATION, true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(Crypto::SSL::convertContextTypeToString(k.type)) +
                 (k.createSelfSigned ? " create" : " no-create") +
                 (k.keyStoreHasCertificate ? " has-cert" : " empty"));
    // Requests are recorded across contexts, so each case starts from an empty record.
    PemFileStore::selfSignedRequests().clear();
    Side s = server();
    if (!k.keyStoreHasCertificate) s.keyStore = Material::get().file("absent-key.pem");
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    c->setExternalCreateSelfSignedCertificate(k.createSelfSigned);
    const Raised r = raisedBy([&] { makeContext(*c, k.type); });
    // A key store that exists succeeds (0); a missing one fails with 300010 even after a request.
    EXPECT_EQ(k.keyStoreHasCertificate ? 0 : 300010, r.number);
    EXPECT_EQ(k.expectRequest ? std::vector<std::string>{"CN=KRO"} : std::vector<std::string>{},
              PemFileStore::selfSignedRequests());
  }
}

TEST_F(TlsContext, TrustStoreIsRequiredOnlyWhenVerifying) {
  typedef int (*GetVerifyMode)(const ossl::SSL_CTX*);
  typedef ossl::STACK* (*GetClientCAs)(const ossl::SSL_CTX*);
  // These getters are looked up in the loaded library directly.
  auto verifyMode = librarySymbol<GetVerifyMode>("SSL_CTX_get_verify_mode");
  auto clientCAs = librarySymbol<GetClientCAs>("SSL_CTX_get_client_CA_list");
  ASSERT_NE(nullptr, verifyMode);
  ASSERT_NE(nullptr, clientCAs);
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();

  Side s = server();
  s.trustStore = Material::get().file("no-such-trust.pem");
  s.verify = true;
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  // With verification on, a missing trust store is fatal.
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_EQ("SSL trust store cannot be found: " + s.trustStore, r.errorText);

  s.verify = false;
  c = makeConfiguration(s);
  ContextHndl h = makeContext(*c);
  ASSERT_NE(nullptr, openSSL(h).getHandle());
  // Without verification, the mode is 0 and no client CA list is sent.
  EXPECT_EQ(0, verifyMode(openSSL(h).getHandle()));
  ossl::STACK* cas = clientCAs(openSSL(h).getHandle());
  EXPECT_TRUE(cas == nullptr || api.sk_num(cas) == 0);

  s = server();
  c = makeConfiguration(s);
  h = makeContext(*c);
  // The default server side verifies: mode 1 and one client CA, taken from the trust store.
  EXPECT_EQ(1, verifyMode(openSSL(h).getHandle()));
  cas = clientCAs(openSSL(h).getHandle());
  ASSERT_NE(nullptr, cas);
  EXPECT_EQ(1, api.sk_num(cas));
}

TEST_F(TlsContext, UnreadableKeyMaterialFailsWithOpenSSLsText) {
  // The first file holds no PEM at all; the second holds a certificate without its key.
  for (const std::string& file : {Material::get().garbage(), Material::get().trust()}) {
    SCOPED_TRACE(file);  // no PEM at all; a certificate without its key
    Side s = server();
    s.keyStore = file;
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    const Raised r = raisedBy([&] { makeContext(*c); });
    EXPECT_EQ(300010, r.number);
    // The error text carries OpenSSL's own error code.
    EXPECT_NE(std::string::npos, r.errorText.find("error code: ")) << r.errorText;
  }
  Side s = server();
  s.trustStore = Material::get().garbage();
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("error code: ")) << r.errorText;
}

TEST_F(TlsContext, CipherListComesFromTheExternalSettingOrTheDefault) {
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  // What OpenSSL itself enables for the default list.
  ossl::SSL_CTX* reference = api.SSL_CTX_new(api.TLS_method());
  ASSERT_EQ(1, api.SSL_CTX_set_cipher_list(reference, Crypto::Configuration::cDefaultSSLCipherSuites));
  const std::vector<std::string> defaults = cipherNames(reference);
  api.SSL_CTX_free(reference);

  Side s = server();
  Crypto::ConfigurationHndl c = makeConfiguration(s);
  c->setExternalSSLCipherSuites("");
  ContextHndl h = makeContext(*c);
  // An empty external setting gives the default list.
  EXPECT_EQ(defaults, cipherNames(openSSL(h).getHandle()));
  for (const std::string& name : defaults) {
    EXPECT_EQ(std::string::npos, name.find("ADH")) << name;
    EXPECT_EQ(std::string::npos, name.find("NULL")) << name;
  }

  // The internal side takes the external setting too.
  c->setExternalSSLCipherSuites("AES128-SHA");
  c->setInternalSSLCipherSuites("NO-SUCH-CIPHER");
  for (Crypto::SSL::ContextType type : {Crypto::SSL::EXTERNAL, Crypto::SSL::INTERNAL}) {
    h = makeContext(*c, type);
    const std::vector<std::string> names = cipherNames(openSSL(h).getHandle());
    ASSERT_FALSE(names.empty());
    // SSL_CTX_set_cipher_list does not touch the TLS 1.3 suites, which come first, so the one
    // chosen suite is last.
    EXPECT_EQ("AES128-SHA", names.back());  // after the TLS 1.3 suites
  }

  // An invalid external list fails with OpenSSL's "no cipher match".
  c->setExternalSSLCipherSuites("NO-SUCH-CIPHER");
  const Raised r = raisedBy([&] { makeContext(*c); });
  EXPECT_EQ(300010, r.number);
  EXPECT_NE(std::string::npos, r.errorText.find("no cipher match")) << r.errorText;
}

TEST_F(TlsContext, ProtocolVersionsAndOptionsAreApplied) {
  typedef uint64_t (*GetOptions)(const ossl::SSL_CTX*);
  auto getOptions = librarySymbol<GetOptions>("SSL_CTX_get_options");
  ASSERT_NE(nullptr, getOptions);
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  // The control codes that read the context's lowest and highest protocol version.
  enum { GetMinProtoVersion = 130, GetMaxProtoVersion = 131 };
  struct Case {
    Crypto::SSL::ProtocolVersion min, max;
    long wireMin, wireMax;  // 0: the library's highest
  };
  // Versions map to wire values: TLS12 to 0x0303, TLS10 to 0x0301, and HIGHEST_AVAILABLE as the
  // lowest to 0x0304. As the highest, HIGHEST_AVAILABLE leaves 0.
  const Case cases[] = {
      {Crypto::SSL::TLS12, Crypto::SSL::HIGHEST_AVAILABLE, 0x0303, 0},
      {Crypto::SSL::TLS10, Crypto::SSL::TLS11, 0x0301, 0x0302},
      {Crypto::SSL::TLS12, Crypto::SSL::TLS12, 0x0303, 0x0303},
      {Crypto::SSL::HIGHEST_AVAILABLE, Crypto::SSL::HIGHEST_AVAILABLE, 0x0304, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.min) + "-" + std::to_string(k.max));
    Side s = server();
    s.minVersion = k.min;
    s.maxVersion = k.max;
    Crypto::ConfigurationHndl c = makeConfiguration(s);
    ContextHndl h = makeContext(*c);
    ossl::SSL_CTX* ctx = openSSL(h).getHandle();
    EXPECT_EQ(k.wireMin, api.SSL_CTX_ctrl(ctx, GetMinProtoVersion, 0, nullptr));
    EXPECT_EQ(k.wireMax, api.SSL_CTX_ctrl(ctx, GetMaxProtoVersion, 0, nullptr));
    // SSL_OP_ALL of OpenSSL 3, no SSLv3, the server's cipher order.
    const uint64_t expected = 0x80000850ULL | 0x02000000ULL | 0x00400000ULL;
    // Only these bits are checked; other options may be set too.
    EXPECT_EQ(expected, getOptions(ctx) & expected);
  }
}

// An initialised context makes engines of the two roles only; type 2 raises 300012. A context that
// was only constructed refuses every engine with 300012.
TEST_F(TlsContext, EnginesOnlyOfTheTwoRolesAndOnlyFromAnInitialisedContext) {
  Crypto::ConfigurationHndl c = makeConfiguration(server());
  ContextHndl h = makeContext(*c);
  EXPECT_EQ(Crypto::Provider::TypeOpenSSL, h->getProviderType());
  EXPECT_STREQ(Material::get().server().c_str(), h->getKeyStore()->getName());
  EXPECT_EQ(Engine::TypeInitiator,
            h->createEngine(Engine::TypeInitiator, Crypto::getAllocator())->getType());
  EXPECT_EQ(Engine::TypeAcceptor,
            h->createEngine(Engine::TypeAcceptor, Crypto::getAllocator())->getType());
  EXPECT_EQ(300012, raisedBy([&] {
              h->createEngine(static_cast<Engine::Type>(2), Crypto::getAllocator());
            }).number);

  // Constructed, never initialised.
  ContextHndl bare;
  duz::allocator& a = Crypto::getAllocator();
  // The context is constructed in memory taken through the handle but never initialised.
  new (bare.mem_ref(sizeof(Crypto::SSL::OpenSSL::Context)), a, sizeof(Crypto::SSL::OpenSSL::Context))
      Crypto::SSL::OpenSSL::Context(c.get(), Crypto::SSL::EXTERNAL, a);
  EXPECT_EQ(300012, raisedBy([&] { bare->createEngine(Engine::TypeInitiator, a); }).number);
}

// The SMART_DATA_ACCESS type is refused when the context is constructed, with a "Feature not
// supported" message.
TEST_F(TlsContext, SystemPKIIsRefusedByTheConstructor) {
  Crypto::ConfigurationHndl c = makeConfiguration(server());
  c->setSystemPKIKeyStoreName(Material::get().server().c_str());
  const Raised r = raisedBy([&] { makeContext(*c, Crypto::SSL::SMART_DATA_ACCESS); });
  EXPECT_NE(0, r.number);
  EXPECT_STREQ("Feature not supported: System PKI not possible with OpenSSL!", r.message.c_str());
}

TEST_F(TlsContext, ContextTypeNames) {
  EXPECT_STREQ("EXTERNAL", Crypto::SSL::convertContextTypeToString(Crypto::SSL::EXTERNAL));
  EXPECT_STREQ("INTERNAL", Crypto::SSL::convertContextTypeToString(Crypto::SSL::INTERNAL));
  EXPECT_STREQ("SMART_DATA_ACCESS",
               Crypto::SSL::convertContextTypeToString(Crypto::SSL::SMART_DATA_ACCESS));
  EXPECT_STREQ("DATABASE_REPLICATION",
               Crypto::SSL::convertContextTypeToString(Crypto::SSL::DATABASE_REPLICATION));
  // Any value outside the four types is named "UNKNOWN".
  EXPECT_STREQ("UNKNOWN",
               Crypto::SSL::convertContextTypeToString(static_cast<Crypto::SSL::ContextType>(9)));
}

// ---- the key store's chain ------------------------------------------------------

// A leaf under an intermediate CA under a root (support/openssl.h), made once.
const veldra_test::Pki* chainPki(std::string& failure) {
  // Both statics persist, so a failed make is not retried. Every later call gets the same error
  // and nullptr.
  static veldra_test::Pki* pki = nullptr;
  static std::string error;
  if (pki == nullptr && error.empty()) {
    pki = new veldra_test::Pki;
    // If make fails without a message, a generic one stands in, so that error is never empty after
    // a failure.
    if (!pki->make()) error = pki->error().empty() ? "the PKI could not be made" : pki->error();
  }
  failure = error;
  return error.empty() ? pki : nullptr;
}

// The key store's certificates after the first are its chain, which the
// server sends: a client that trusts only the root verifies the leaf through
// it. The key may stand before the certificates or after them.
TEST_F(TlsContext, TheKeyStoresChainIsSentWhereverItsKeyStands) {
  std::string failure;
  const veldra_test::Pki* pki = chainPki(failure);
  ASSERT_NE(pki, nullptr) << failure;
  const struct {
    const char* name;
    std::vector<const char*> parts;  // files of the PKI, in the key store's order
    bool verified;
  } cases[] = {
      {"certificate, chain, key", {"leaf.pem", "intermediate.pem", "leaf.key"}, true},
      {"key, certificate, chain", {"leaf.key", "leaf.pem", "intermediate.pem"}, true},
      {"certificate, key, chain", {"leaf.pem", "leaf.key", "intermediate.pem"}, true},
      {"no chain", {"leaf.pem", "leaf.key"}, false},
  };
  veldra_test::TempDir dir("keychain");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const char* part : c.parts) text += pki->read(part);
    const std::string store = dir.file("store.pem");
    // The file is removed first, so each case writes a new key store.
    std::remove(store.c_str());
    std::ofstream(store) << text;
    Side serverSide;
    serverSide.keyStore = store;
    serverSide.trustStore = pki->f("root.pem");
    // The server does not ask for the client's certificate; only the client's check of the server
    // is tested.
    serverSide.verify = false;
    Side clientSide;
    clientSide.keyStore = Material::get().client();
    clientSide.trustStore = pki->f("root.pem");
    clientSide.hostName = "leaf.example";
    ContextPair contexts(serverSide, clientSide);
    Connection connection(contexts.client, contexts.server);
    bool verified = false;
    // A raised handshake leaves verified false; its text is shown if the result is not the one
    // expected.
    const Raised r = raisedBy([&] { verified = connection.handshake(); });
    EXPECT_EQ(verified, c.verified) << r.text;
  }
}

// ---- store files that would make the library wait ------------------------------

// Where a store belongs: a FIFO that nobody writes, and key stores whose key
// is encrypted (the library would ask for its passphrase on the terminal or
// read it from standard input). Made once per program.
class WaitingStores {
 public:
  // The static is built on first use and kept for the program. A failure is kept in failure()
  // rather than raised.
  static const WaitingStores& get() {
    static WaitingStores stores;
    return stores;
  }
  const std::string& failure() const { return failure_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  WaitingStores() : dir_("waiting-stores") {
    // Nobody ever writes to the FIFO, so opening it for reading blocks.
    if (::mkfifo(file("fifo.pem").c_str(), 0600) != 0) {
      failure_ = "mkfifo failed";
      return;
    }
    const std::string key = Material::get().file("server.key");
    const std::string certificate = Material::get().file("server.crt");
    const struct {
      const char* name;
      std::vector<std::string> args;
    } keys[] = {
        {"pkcs8", {"pkey", "-in", key, "-aes256", "-passout", "pass:Fifo-Pa55", "-out", file("pkcs8.key")}},
        {"traditional",
         {"rsa", "-in", key, "-aes256", "-traditional", "-passout", "pass:Fifo-Pa55", "-out", file("traditional.key")}},
    };
    // The first failing command stops the setup and is reported through failure().
    for (const auto& k : keys) {
      const veldra_test::ProgramResult r = veldra_test::openssl(k.args);
      if (r.status != 0) {
        failure_ = "openssl " + k.args[0] + ": " + r.err;
        return;
      }
      // Each key store is the server certificate followed by one encrypted key.
      std::ofstream(file(std::string(k.name) + ".pem"))
          << veldra_test::readFile(certificate) << veldra_test::readFile(file(std::string(k.name) + ".key"));
    }
  }

  veldra_test::TempDir dir_;
  std::string failure_;
};

struct WaitingStoreRow {
  const char* name;
  const char* keyStore;    // a file of WaitingStores, or "" for the server's key store
  const char* trustStore;  // a file of WaitingStores, or "" for the test CA
  const char* refusal;     // the error text before the file's name
};

// gtest prints a row by its name.
void PrintTo(const WaitingStoreRow& row, std::ostream* out) { *out << row.name; }

// A row names the file given for the key store or the trust store, and the start of the error
// expected for it. The file's full name follows that text.
const WaitingStoreRow kWaitingStoreRows[] = {
    {"KeyStoreFifo", "fifo.pem", "", "SSL key store is not a regular file: "},
    {"TrustStoreFifo", "", "fifo.pem", "SSL trust store is not a regular file: "},
    {"EncryptedPkcs8Key", "pkcs8.pem", "", "SSL key store holds an encrypted private key, which is not supported: "},
    {"EncryptedTraditionalKey", "traditional.pem", "",
     "SSL key store holds an encrypted private key, which is not supported: "},
};

// Names of the environment settings that carry a row's files and expected text to the child.
const char kWaitingKey[] = "VELDRA_WAITING_KEY_STORE";
const char kWaitingTrust[] = "VELDRA_WAITING_TRUST_STORE";
const char kWaitingText[] = "VELDRA_WAITING_TEXT";
const char kWaitingFifo[] = "VELDRA_WAITING_FIFO";

// One thread makes a context over the stores, a second forks once the first
// waits (or is done), a third calls the library once the fork waits (or is
// made): the fork and the call return within a bound, the context fails
// with its text, and standard input, a pipe held open, is never read.
VELDRA_CHILD_TEST(TlsContextChild, AStoreThatWouldWaitIsRefused) {
  // No controlling terminal: a prompt would go to standard input, an empty
  // pipe that stays open.
  (void)::setsid();
  // The write end stays open, so a read of standard input would block, not see end of file.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::dup2(input[0], 0), 0);
  ::close(input[0]);
  Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
  ASSERT_TRUE(api.isInitialized());
  // Installs the OpenSSL certificate store factory; the previous one is restored after the threads
  // are joined.
  const Crypto::X509::CertificateStore::Factory previous = Crypto::X509::OpenSSL::CertificateStore::install();
  Side side;
  side.keyStore = veldra_test::childSetting(kWaitingKey);
  side.trustStore = veldra_test::childSetting(kWaitingTrust);
  Crypto::ConfigurationHndl configuration = makeConfiguration(side);

  // made, forked and called let each thread, and the final checks, see how far the others got.
  std::atomic<bool> made(false), forked(false), called(false);
  std::atomic<pid_t> maker(0), forker(0);
  std::string error;
  std::thread making([&] {
    // The thread id lets the other threads wait until this thread sleeps inside the library.
    maker = veldra_test::callingThreadId();
    error = raisedBy([&] { makeContext(*configuration); }).errorText;
    made = true;
  });
  std::thread forking([&] {
    while (maker == 0) std::this_thread::yield();
    // Returns once the maker sleeps or has finished, so the fork happens while a blocked context
    // may hold library state.
    veldra_test::waitUntilAsleep(maker, [&] { return made.load(); });
    forker = veldra_test::callingThreadId();
    // Stdio buffers are flushed so that the forked process cannot write them a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The forked process leaves at once with _exit, running no handlers and flushing nothing.
    if (child == 0) _exit(0);
    forked = true;
    if (child > 0) ::waitpid(child, nullptr, 0);
  });
  std::thread calling([&] {
    while (forker == 0) std::this_thread::yield();
    veldra_test::waitUntilAsleep(forker, [&] { return forked.load(); });
    unsigned char bytes[16];
    api.RAND_bytes(bytes, sizeof bytes);
    called = true;
  });
  // Far beyond what the fork and the call take on a busy machine.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until both the fork and the call return or 60 seconds pass.
  while (!(forked && called) && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(forked) << "the fork waited for the context's making";
  EXPECT_TRUE(called) << "the call waited for the context's making";

  // A maker that still waits is let go on: the FIFO gets writers that close
  // at once, standard input a line.
  const std::string fifo = veldra_test::childSetting(kWaitingFifo);
  const std::string line = "unread\n";
  bool written = false;
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
  while (!made) {
    if (std::chrono::steady_clock::now() > hang) {
      ADD_FAILURE() << "the context's making hangs";
      std::fflush(nullptr);
      // A hung maker cannot be joined, so the process ends at once after flushing output.
      std::_Exit(1);
    }
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    if (!written) written = ::write(input[1], line.data(), line.size()) == ssize_t(line.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  making.join();
  forking.join();
  calling.join();
  Crypto::X509::CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, previous);
  // The refusal names the file: the row's text followed by the file's name.
  EXPECT_EQ(error, veldra_test::childSetting(kWaitingText));

  // Nothing was read from standard input: the line is still there.
  if (!written) written = ::write(input[1], line.data(), line.size()) == ssize_t(line.size());
  ASSERT_TRUE(written);
  ::close(input[1]);
  char back[64];
  const ssize_t n = ::read(0, back, sizeof back);
  // Getting back exactly the written line shows that nothing took bytes from standard input
  // before.
  EXPECT_EQ(std::string(back, n > 0 ? size_t(n) : 0), line) << "standard input was read";
}

class TlsContextWaitingStore : public ::testing::TestWithParam<WaitingStoreRow> {};

// Runs the child test for one row under a deadline, with the row's files and expected text in its
// environment. The child must pass, and no passphrase prompt may appear in its error output.
TEST_P(TlsContextWaitingStore, IsRefusedWhileOtherThreadsForkAndCallTheLibrary) {
  VELDRA_REQUIRE(Crypto::Provider::OpenSSL::getInstance().isInitialized(),
                 "libssl/libcrypto of this build (OpenSSL cannot be loaded)");
  VELDRA_REQUIRE(Material::get().ok(), "the openssl command, able to make certificates");
  const WaitingStores& stores = WaitingStores::get();
  ASSERT_EQ(stores.failure(), "");
  const WaitingStoreRow& row = GetParam();
  const std::string key = *row.keyStore != '\0' ? stores.file(row.keyStore) : Material::get().server();
  const std::string trust = *row.trustStore != '\0' ? stores.file(row.trustStore) : Material::get().trust();
  // The file the refusal names: the row's key store if it has one, otherwise its trust store.
  const std::string refused = *row.keyStore != '\0' ? key : trust;
  const veldra_test::ProgramResult r =
      veldra_test::runChildWithDeadline("TlsContextChild.AStoreThatWouldWaitIsRefused",
                            {std::string(kWaitingKey) + "=" + key, std::string(kWaitingTrust) + "=" + trust,
                             std::string(kWaitingText) + "=" + row.refusal + refused,
                             std::string(kWaitingFifo) + "=" + stores.file("fifo.pem")});
  VELDRA_EXPECT_CHILD_PASSED(r);
  EXPECT_EQ(r.err.find("pass phrase"), std::string::npos) << "a prompt: " << r.err;
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, TlsContextWaitingStore, ::testing::ValuesIn(kWaitingStoreRows),
                         [](const ::testing::TestParamInfo<WaitingStoreRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
