// A store file read into memory before the library sees it: what it takes
// (regular files, through links), what it refuses without waiting (a FIFO
// nobody writes, a device, a directory, a file too large), and the library
// reading the bytes back from memory; the passphrase callback that refuses,
// against keys the openssl command encrypted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/StoreFile.hpp"
#include "support/environment.h"
#include "support/openssl.h"
#include "support/run_program.h"

namespace {

using Crypto::Provider::OpenSSL;
using Crypto::Provider::StoreFile;
namespace ossl = Crypto::Provider::ossl;

bool writeText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ::close(fd) == 0 && ok;
}

// Everything a memory BIO gives, read through the library.
std::string drained(OpenSSL& api, ossl::BIO* bio) {
  std::string text;
  char buffer[4096];
  for (int n; (n = api.BIO_read(bio, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  veldra_test::TempDir dir_{"storefile"};
};

TEST_F(StoreFiles, RegularFilesAreReadAndAllElseIsRefusedWithoutWaiting) {
  const std::string text = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  ASSERT_TRUE(writeText(file("store.pem"), text));
  ASSERT_TRUE(writeText(file("empty.pem"), ""));
  ASSERT_EQ(::symlink(file("store.pem").c_str(), file("link.pem").c_str()), 0);
  ASSERT_EQ(::mkfifo(file("fifo.pem").c_str(), 0600), 0);  // nobody writes it
  ASSERT_EQ(::symlink(file("fifo.pem").c_str(), file("fifo-link.pem").c_str()), 0);
  ASSERT_EQ(::mkdir(file("folder.pem").c_str(), 0700), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = file("socket.pem");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // One byte more than the most a store may hold, without its blocks.
  const int large = ::open(file("large.pem").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(large, 0);
  ASSERT_EQ(::ftruncate(large, off_t(StoreFile::kMaxBytes) + 1), 0);
  ::close(large);
  const int largest = ::open(file("largest.pem").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(largest, 0);
  ASSERT_EQ(::ftruncate(largest, off_t(StoreFile::kMaxBytes)), 0);
  ::close(largest);

  const struct {
    std::string name;
    StoreFile::Status status;
    size_t bytes;  // what the BIO gives
  } cases[] = {
      {file("store.pem"), StoreFile::Read, text.size()},
      {file("link.pem"), StoreFile::Read, text.size()},
      {file("empty.pem"), StoreFile::Read, 0},
      {file("largest.pem"), StoreFile::Read, StoreFile::kMaxBytes},
      {file("large.pem"), StoreFile::TooLarge, 0},
      {file("missing.pem"), StoreFile::Missing, 0},
      {"", StoreFile::Missing, 0},
      {file("fifo.pem"), StoreFile::NotRegular, 0},
      {file("fifo-link.pem"), StoreFile::NotRegular, 0},
      {file("folder.pem"), StoreFile::NotRegular, 0},
      {socketPath, StoreFile::NotRegular, 0},
      {"/dev/null", StoreFile::NotRegular, 0},
  };
  OpenSSL& api = OpenSSL::getInstance();
  ASSERT_TRUE(api.isInitialized());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFile store;
    EXPECT_EQ(store.read(c.name.c_str()), c.status);
    EXPECT_EQ(store.status(), c.status);
    ossl::BIO* bio = store.open(api);
    EXPECT_EQ(bio != nullptr, c.status == StoreFile::Read);
    if (bio == nullptr) continue;
    const std::string back = drained(api, bio);
    api.BIO_free(bio);
    EXPECT_EQ(back.size(), c.bytes);
    if (c.name == file("store.pem")) {
      EXPECT_EQ(back, text);
    }
  }
  ::close(listener);

  // A second read replaces the first, also with a refusal.
  StoreFile store;
  EXPECT_EQ(store.read(file("store.pem").c_str()), StoreFile::Read);
  EXPECT_EQ(store.read(file("fifo.pem").c_str()), StoreFile::NotRegular);
  EXPECT_EQ(store.open(api), nullptr);
  EXPECT_STREQ(StoreFile::describe(StoreFile::NotRegular), "is not a regular file");
  EXPECT_STREQ(StoreFile::describe(StoreFile::Missing), "cannot be found");
  EXPECT_STREQ(StoreFile::describe(StoreFile::TooLarge), "is larger than 16777216 bytes");
}

// Keys that the openssl command encrypted: the library asks the callback,
// which gives nothing, and the read fails; an open key is read without it.
TEST_F(StoreFiles, APassphraseIsNeverGiven) {
  VELDRA_REQUIRE(!veldra_test::opensslProgram().empty(), "the openssl command");
  OpenSSL& api = OpenSSL::getInstance();
  ASSERT_TRUE(api.isInitialized());
  const std::string key = file("open.key");
  veldra_test::ProgramResult made =
      veldra_test::openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", key});
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    const char* name;
    std::vector<std::string> args;  // the openssl command that writes it; none for the open key
    bool encrypted;
  } cases[] = {
      {"open", {}, false},
      {"pkcs8", {"pkey", "-in", key, "-aes256", "-passout", "pass:Store-Pa55", "-out", file("pkcs8.key")}, true},
      // The ec command writes the traditional form ("Proc-Type: 4,ENCRYPTED").
      {"traditional",
       {"ec", "-in", key, "-aes256", "-passout", "pass:Store-Pa55", "-out", file("traditional.key")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.args.empty()) {
      const veldra_test::ProgramResult r = veldra_test::openssl(c.args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string path = c.args.empty() ? key : c.args.back();
    EXPECT_EQ(veldra_test::readFile(path).find("ENCRYPTED") != std::string::npos, c.encrypted);
    StoreFile store;
    ASSERT_EQ(store.read(path.c_str()), StoreFile::Read);
    ossl::BIO* bio = store.open(api);
    ASSERT_NE(bio, nullptr);
    bool asked = false;
    ossl::EVP_PKEY* read = api.PEM_read_bio_PrivateKey(bio, nullptr, Crypto::Provider::refusePassphrase, &asked);
    api.BIO_free(bio);
    EXPECT_EQ(read != nullptr, !c.encrypted);
    EXPECT_EQ(asked, c.encrypted);
    if (read != nullptr) api.EVP_PKEY_free(read);
    api.ERR_clear_error();
  }
  char buffer[16] = "unchanged";
  EXPECT_EQ(Crypto::Provider::refusePassphrase(buffer, sizeof buffer, 0, nullptr), -1);
  EXPECT_STREQ(buffer, "unchanged");
}

}  // namespace
