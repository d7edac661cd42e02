// A store file read into memory before the library sees it: what it takes
// (regular files, through links), what it refuses without waiting (a FIFO
// nobody writes, a device, a directory, a file too large), and the library
// reading the bytes back from memory; the passphrase callback that refuses,
// against keys the openssl command encrypted; the text wiped on every way
// out, and a name swapped between its check and its open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/StoreFile.hpp"
#include "Crypto/support/freed_blocks.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/openssl.h"
#include "support/run_program.h"

namespace {

using Crypto::Provider::OpenSSL;
using Crypto::Provider::StoreFile;
namespace ossl = Crypto::Provider::ossl;

// Writes text at the end of path (a new file unless append).
bool writeText(const std::string& path, const std::string& text, bool append = false) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    done += ok ? size_t(n) : 0;
  }
  return ::close(fd) == 0 && ok;
}

// n bytes of a key store's text, none of them zero: a block that still
// holds any of it after it was freed was not wiped.
std::string storeText(size_t n, unsigned salt) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(n, '\n');
  for (size_t i = 0; i < n; ++i)
    if (i % 65 != 64) text[i] = kDigits[(i * 37 + i / 4099 + salt) % 64];
  return text;
}

// What the seam hook does in the read under test, once (the hook is a plain
// function; the tests run one read at a time).
struct SeamAction {
  enum Kind { None, Grow, SpoilDescriptor, Swap } kind = None;
  std::string path;  // Grow: the file appended to; SpoilDescriptor: a file opened for writing; Swap: put at the name
  size_t bytes = 0;  // Grow: how many are appended
  bool done = false;
};
SeamAction g_action;

void actAtSeam(StoreFile::Seam seam, const char* name, int fd) {
  SeamAction& a = g_action;
  if (a.done) return;
  switch (a.kind) {
    case SeamAction::None: return;
    case SeamAction::Grow:
      if (seam != StoreFile::BytesRead) return;
      a.done = writeText(a.path, storeText(a.bytes, 7), true);
      return;
    case SeamAction::SpoilDescriptor: {
      // The next read of fd fails (EBADF) with the bytes read so far held.
      if (seam != StoreFile::BytesRead) return;
      const int writing = ::open(a.path.c_str(), O_WRONLY | O_CLOEXEC);
      a.done = writing >= 0 && ::dup3(writing, fd, O_CLOEXEC) == fd;
      if (writing >= 0) ::close(writing);
      return;
    }
    case SeamAction::Swap:
      // The reader waits in the hook: nothing sees the name missing between
      // the two steps (a rename cannot put a directory over a file).
      if (seam != StoreFile::NameChecked) return;
      a.done = ::unlink(name) == 0 && (a.path.empty() || ::rename(a.path.c_str(), name) == 0);
      return;
  }
}

// The hook in place, acting as action says, while the object lives.
class SeamActing {
 public:
  explicit SeamActing(const SeamAction& action) {
    g_action = action;
    StoreFile::setSeamHook(actAtSeam);
  }
  ~SeamActing() {
    StoreFile::setSeamHook(nullptr);
    g_action = SeamAction();
  }
  SeamActing(const SeamActing&) = delete;
  SeamActing& operator=(const SeamActing&) = delete;
};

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

// The crypto allocator is allocator while the object lives.
class AllocatorInPlace {
 public:
  explicit AllocatorInPlace(duz::allocator& allocator) { Crypto::replaceAllocator(&allocator); }
  ~AllocatorInPlace() { Crypto::replaceAllocator(nullptr); }
  AllocatorInPlace(const AllocatorInPlace&) = delete;
  AllocatorInPlace& operator=(const AllocatorInPlace&) = delete;
};

// The text of a key store never goes back to the allocator unwiped, nor
// stays in a block the object keeps: on success once the object ends, and
// on each failure after bytes were read (too large from the start, grown
// too large while read, a read that fails). Each read replaces an earlier
// successful one, whose bytes go too. The crypto allocator is replaced by
// one that finds any byte other than zero in a block freed or kept.
TEST_F(StoreFiles, TheTextIsWipedOnEveryWayOut) {
  const std::string earlier = file("earlier.pem"), later = file("later.pem"), large = file("large.pem"),
                    growing = file("growing.pem"), failing = file("failing.pem");
  ASSERT_TRUE(writeText(earlier, storeText(3000, 1)));
  ASSERT_TRUE(writeText(later, storeText(5000, 2)));
  ASSERT_TRUE(writeText(large, storeText(StoreFile::kMaxBytes + 1, 3)));
  // Grown past the limit once its first bytes were read.
  ASSERT_TRUE(writeText(growing, storeText(StoreFile::kMaxBytes - 100000, 4)));
  ASSERT_TRUE(writeText(failing, storeText(100000, 5)));
  SeamAction none, grow, spoil;
  grow.kind = SeamAction::Grow;
  grow.path = growing;
  grow.bytes = 200000;
  spoil.kind = SeamAction::SpoilDescriptor;
  spoil.path = failing;
  const struct {
    const char* what;
    std::string name;
    SeamAction action;
    StoreFile::Status status;
  } cases[] = {
      {"another store, then the object ends", later, none, StoreFile::Read},
      {"a refused name", file("missing.pem"), none, StoreFile::Missing},
      {"larger than the limit", large, none, StoreFile::TooLarge},
      {"grown beyond the limit while read", growing, grow, StoreFile::TooLarge},
      {"a read that fails after bytes came", failing, spoil, StoreFile::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    crypto_test::UnwipedBlocks checker;
    bool acted = false;
    {
      const AllocatorInPlace inPlace(checker);
      StoreFile store;
      ASSERT_EQ(store.read(earlier.c_str()), StoreFile::Read);
      {
        const SeamActing acting(c.action);
        EXPECT_EQ(store.read(c.name.c_str()), c.status);
        acted = g_action.done;
      }
      // Nothing of the earlier text, nor of a refused one, stays held.
      if (c.status != StoreFile::Read) {
        EXPECT_EQ(checker.heldUnwiped(), std::vector<size_t>());
      }
    }
    EXPECT_EQ(acted, c.action.kind != SeamAction::None);
    EXPECT_GE(checker.freed, 1u);
    EXPECT_EQ(checker.outstanding(), 0u);
    // The sizes of the blocks freed unwiped.
    EXPECT_EQ(checker.unwiped, std::vector<size_t>());
  }
}

// The name is checked before it is opened and the descriptor after: a
// node swapped in between is refused from the descriptor, and a FIFO that
// nobody writes is opened without waiting for a writer. The read runs in a
// child that a hang watch kills; its exit status is the read's status.
TEST_F(StoreFiles, ANameSwappedBeforeItsOpenIsRefusedWithoutWaiting) {
  const std::string name = file("store.pem");
  const struct {
    const char* what;
    std::string swapped;  // put at the name; "": the name removed
    StoreFile::Status status;
  } cases[] = {
      {"a FIFO nobody writes", file("fifo"), StoreFile::NotRegular},
      {"a directory", file("folder"), StoreFile::NotRegular},
      {"nothing", "", StoreFile::Missing},
  };
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(file("folder").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeText(name, storeText(3000, 6)));
    SeamAction swap;
    swap.kind = SeamAction::Swap;
    swap.path = c.swapped;
    // Far beyond a read that does not wait, on a busy or emulated machine.
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline(
        [&] {
          const SeamActing acting(swap);
          StoreFile store;
          const StoreFile::Status status = store.read(name.c_str());
          return g_action.done ? int(status) : 9;  // 9: the swap was never made
        },
        30);
    EXPECT_EQ(child.describe(), "exit " + std::to_string(int(c.status)))
        << (child.hung() ? veldra_test::describeWait(child) : std::string());
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st) == 0, !c.swapped.empty());
    // Put back for the next case.
    if (!c.swapped.empty()) {
      ASSERT_EQ(::rename(name.c_str(), c.swapped.c_str()), 0);
    }
  }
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
