#include "Crypto/Provider/OpenSSL/StoreFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include "BasisClient/IO/FileAccess/SimpleFile.hpp"
#include "BasisClient/System/UX.hpp"

namespace Crypto {
namespace Provider {

namespace UX = System::UX;

namespace {

// What is read at a time beyond the size the file had when opened.
const size_t kReadStep = 64 * 1024;

// Wipes a buffer of the file's text on every way out.
struct Wiped {
  Crypto::Buffer& bytes;
  ~Wiped() { bytes.wipe(); }
};

StoreFile::SeamHook s_seamHook = nullptr;  // null: none

void seam(StoreFile::Seam at, const char* name, int fd) {
  const StoreFile::SeamHook hook = __atomic_load_n(&s_seamHook, __ATOMIC_ACQUIRE);
  if (hook != nullptr) hook(at, name, fd);
}

static_assert(StoreFile::kMaxBytes <= static_cast<size_t>(INT_MAX), "a memory BIO takes an int length");

}  // namespace

StoreFile::StoreFile() : m_Status(Missing) {}

StoreFile::~StoreFile() { m_Bytes.wipe(); }

StoreFile::Status StoreFile::read(const char* name) {
  // A cancel that acted here would leave the text unwiped.
  const UX::CancelHold hold;
  m_Bytes.wipe();
  m_Bytes.size_used(0);
  m_Status = Missing;
  if (name == nullptr || *name == '\0') return m_Status;
  // A name that is no regular file is not opened at all (opening a device
  // can act on it); the descriptor is checked again, as the name may have
  // been replaced meanwhile.
  UX::statt named;
  if (UX::stat(name, &named) != 0) return m_Status;
  if (!S_ISREG(named.st_mode)) return m_Status = NotRegular;
  seam(NameChecked, name, -1);
  const int fd = UX::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return m_Status;
  FileAccess::FileGuard closing(fd);
  UX::statt opened;
  if (UX::fstat(fd, &opened) != 0) return m_Status;
  if (!S_ISREG(opened.st_mode)) return m_Status = NotRegular;
  // The size found and one byte more, so that the end is seen in the first
  // block; a file that grows meanwhile is read on in steps.
  const uint64_t size = opened.st_size > 0 ? static_cast<uint64_t>(opened.st_size) : 0;
  Crypto::Buffer bytes(size < kMaxBytes ? static_cast<size_t>(size) + 1 : kMaxBytes + 1);
  const Wiped wiped{bytes};
  size_t used = 0;
  for (;;) {
    if (used == bytes.size_reserved()) {
      if (used > kMaxBytes) break;
      // A block of its own, the old one wiped: the text may hold a key.
      Crypto::Buffer larger(used + kReadStep < kMaxBytes ? used + kReadStep : kMaxBytes + 1);
      larger.assign(bytes.get(), used);
      bytes.wipe();
      bytes.swap(larger);
    }
    const ssize_t n = UX::read(fd, static_cast<char*>(bytes.get_nc()) + used, bytes.size_reserved() - used);
    if (n < 0) return m_Status;
    if (n == 0) break;
    used += static_cast<size_t>(n);
    seam(BytesRead, name, fd);
  }
  if (used > kMaxBytes) return m_Status = TooLarge;
  bytes.size_used(used);
  m_Bytes.swap(bytes);
  return m_Status = Read;
}

const char* StoreFile::describe(Status status) {
  switch (status) {
    case Read: return "";
    case Missing: return "cannot be found";
    case NotRegular: return "is not a regular file";
    case TooLarge: return "is larger than 16777216 bytes";
  }
  return "";
}

ossl::BIO* StoreFile::open(OpenSSL& api) const {
  if (m_Status != Read) return nullptr;
  // An empty file: a BIO that reads nothing (a length of -1 would mean a
  // text up to its zero byte).
  static const char kEmpty[1] = {0};
  const void* bytes = m_Bytes.size_used() != 0 ? m_Bytes.get() : kEmpty;
  return api.BIO_new_mem_buf(bytes, static_cast<int>(m_Bytes.size_used()));
}

void StoreFile::setSeamHook(SeamHook hook) { __atomic_store_n(&s_seamHook, hook, __ATOMIC_RELEASE); }

int refusePassphrase(char*, int, int, void* data) {
  if (data != nullptr) *static_cast<bool*>(data) = true;
  return -1;
}

}  // namespace Provider
}  // namespace Crypto
