// Memory-mapped files: windows and page arithmetic, sharing, flushing, the
// errors, and one file mapped by an i386 and an x86-64 process at once.
#include "BasisClient/System/MemoryMapping.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/skip.h"

namespace {

using System::MemoryMapping;
using System::MemoryMappingHandle;

// Maps real temporary files through MemoryMapping and checks them byte by byte against a known
// pattern. The MappedFile fixture writes each file, reopens it with plain system calls to read
// single bytes, and turns failed opens into the exception they raise. The tests check page
// alignment, windows that start mid-page, a length of all ones meaning "to the end", offsets above
// 4 GiB, and flushing rules. They also check the error arguments, reference counting, and one file
// shared with the other-width build's test program through a child process.
unsigned char patternByte(size_t i) { return static_cast<unsigned char>(i % 251); }

// Each test gets its own temporary directory, which it reaches through dir_.
class MappedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  veldra_test::TempDir tmp_{"basis-map"};

  // Fills the file with patternByte(i) at each offset i, so any byte read back can be predicted
  // from its offset alone.
  std::string make(const char* name, size_t size) {
    std::string path = dir_ + "/" + name;
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = patternByte(i);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.data(), size), ssize_t(size));
    ::close(fd);
    return path;
  }
  // Reads one byte with pread on a separate descriptor, so it sees the file's contents rather than
  // the mapping's address.
  unsigned char fileByte(const std::string& path, off_t at) {
    unsigned char c = 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, &c, 1, at), 1);
    ::close(fd);
    return c;
  }
  // Every open in the fixture uses the global allocator.
  MemoryMappingHandle open(const std::string& path, size_t length, int64_t offset, int flags) {
    return MemoryMapping::open(duz::allocator::global_allocator(), path.c_str(), length, offset,
                               flags);
  }
  // The error an open raises.
  duz::exception openError(const std::string& path, size_t length, int64_t offset) {
    // A failed open throws, and the exception is returned by value so callers can inspect its
    // arguments.
    try {
      open(path, length, offset, MemoryMapping::FLAG_READ_WRITE);
    } catch (const duz::exception& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    // Records a failure and still returns an exception object, so callers have something to
    // inspect.
    return duz::exception(__FILE__, __LINE__, duz::ERR_DUZ_NO_ERROR);
  }

  std::string dir_;
};

TEST_F(MappedFile, WholeFileSharedAndWritable) {
  const std::string path = make("control", 26656);
  MemoryMappingHandle m = open(path, 26656, 0, MemoryMapping::FLAG_READ_WRITE);
  ASSERT_TRUE(m.is_valid());
  // The whole-file mapping starts on a page boundary.
  EXPECT_EQ(uintptr_t(m->getAddress()) % System::getSystemPageSize(), 0u);
  EXPECT_EQ(m->getSize(), 26656u);
  EXPECT_FALSE(m->isPrivate());
  EXPECT_TRUE(m->isWritable());
  EXPECT_FALSE(m->isExecutable());
  unsigned char* p = static_cast<unsigned char*>(m->getAddress());
  EXPECT_EQ(p[26655], patternByte(26655));
  p[26655] = 0xAB;
  // The flush must come before fileByte, so that the pread sees the byte written through the
  // mapping.
  m->flushMapping();
  EXPECT_EQ(fileByte(path, 26655), 0xAB);
  // A second mapping of the same file sees the same bytes.
  MemoryMappingHandle other = open(path, 16, 26640, MemoryMapping::FLAG_READ_ONLY);
  EXPECT_EQ(static_cast<unsigned char*>(other->getAddress())[15], 0xAB);
  // This byte is written through the first mapping without a flush and read through the second,
  // which shows the two share pages.
  p[26640] = 0x11;
  EXPECT_EQ(static_cast<unsigned char*>(other->getAddress())[0], 0x11);
}

// Each row is an offset and a length. With 4096-byte pages, offset 5000 must give an address 904
// bytes into a page, because the mapping begins on the page below.
TEST_F(MappedFile, WindowsStartOnThePageBelowTheOffset) {
  const size_t page = System::getSystemPageSize();
  const std::string path = make("data", 3 * page);
  const struct {
    int64_t offset;
    size_t length;
  } windows[] = {{5000, 100}, {int64_t(page), 10}, {int64_t(page) - 1, 2}, {0, 1},
                 {int64_t(2 * page) + 7, page - 7}};
  for (const auto& w : windows) {
    MemoryMappingHandle m = open(path, w.length, w.offset, MemoryMapping::FLAG_READ_ONLY);
    const unsigned char* p = static_cast<const unsigned char*>(m->getAddress());
    // The returned address keeps the offset's position within its page, so p[0] is the file byte
    // at the offset.
    EXPECT_EQ(uintptr_t(p) % page, size_t(w.offset) % page) << w.offset;
    EXPECT_EQ(p[0], patternByte(size_t(w.offset))) << w.offset;
    EXPECT_EQ(p[w.length - 1], patternByte(size_t(w.offset) + w.length - 1)) << w.offset;
  }
}

TEST_F(MappedFile, LengthAllOnesMapsToTheEnd) {
  const std::string path = make("small", 1000);
  // A length of size_t(-1) maps from the offset to the end of the file: 1000 - 100 = 900 bytes,
  // whose last byte is file byte 999.
  MemoryMappingHandle m = open(path, size_t(-1), 100, MemoryMapping::FLAG_READ_ONLY);
  EXPECT_EQ(m->getSize(), 900u);
  EXPECT_EQ(static_cast<unsigned char*>(m->getAddress())[899], patternByte(999));
}

TEST_F(MappedFile, OffsetsBeyondFourGigabytes) {
  if (veldra_test::running_emulated())
    VELDRA_SKIP_BY_DESIGN("user-mode emulation cuts mmap offsets to 32 bits");
  const std::string path = dir_ + "/big";
  // 4 GiB plus 5000: the pwrite below creates a sparse file ending 3 bytes after this offset.
  const int64_t offset = (int64_t(4) << 30) + 5000;
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "far", 3, offset), 3);
  ::close(fd);
  MemoryMappingHandle m = open(path, size_t(-1), offset, MemoryMapping::FLAG_READ_WRITE);
  // Mapping to the end from this offset gives exactly the 3 bytes written, which proves the full
  // 64-bit offset reached the mapping.
  EXPECT_EQ(m->getSize(), 3u);
  EXPECT_EQ(std::string(static_cast<char*>(m->getAddress()), 3), "far");
}

// Both a read-only mapping and a private writable mapping must refuse flushMapping with
// ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR.
TEST_F(MappedFile, PrivateAndReadOnlyMappingsRefuseToFlush) {
  const std::string path = make("f", 64);
  const int flags[] = {MemoryMapping::FLAG_READ_ONLY,
                       MemoryMapping::FLAG_READ_WRITE | MemoryMapping::FLAG_ACC_PRIVATE};
  for (int f : flags) {
    MemoryMappingHandle m = open(path, 64, 0, f);
    // Only the private mapping is writable. Its write goes to a private copy and must not reach
    // the file.
    if (m->isWritable()) static_cast<char*>(m->getAddress())[0] = 'Z';
    try {
      m->flushMapping();
      ADD_FAILURE() << "flushed with flags " << f;
    } catch (const duz::exception& e) {
      EXPECT_TRUE(e.is_identified_by(System::ERR_SYS_MEMORYMAP_FLUSHINVALID_ERR));
      // The error carries the length and the flags as decimal text.
      EXPECT_STREQ(e.get_msgarg_by_name("length"), "64");
      EXPECT_EQ(std::string(e.get_msgarg_by_name("flags")), std::to_string(f));
    }
    EXPECT_EQ(fileByte(path, 0), patternByte(0)) << "nothing written";
  }
}

TEST_F(MappedFile, OpenErrorsNameTheFileAndTheSystemError) {
  // A missing file gives the open error, whose message includes the path, rc=2, and the strerror
  // text for ENOENT.
  duz::exception e = openError(dir_ + "/missing", 10, 0);
  EXPECT_TRUE(e.is_identified_by(System::ERR_SYS_MEMORYMAP_OPEN_ERR));
  char text[256];
  EXPECT_EQ(basis_test::messageOf(e), "Error open memory mapping " + dir_ + "/missing, rc=2: " +
                                          strerror_r(ENOENT, text, sizeof text));
  const std::string path = make("short", 100);
  // Reading to the end from offset 101 of a 100-byte file, a length of 0, and a negative offset
  // each report sysrc 22. Opening a directory reports 21.
  EXPECT_STREQ(openError(path, size_t(-1), 101).get_msgarg_by_name("sysrc"), "22");
  EXPECT_STREQ(openError(path, 0, 0).get_msgarg_by_name("sysrc"), "22");
  EXPECT_STREQ(openError(path, 10, -1).get_msgarg_by_name("sysrc"), "22");
  EXPECT_STREQ(openError(dir_, 10, 0).get_msgarg_by_name("sysrc"), "21") << "a directory";
}

TEST_F(MappedFile, TheMappingLivesAsLongAsAReference) {
  const std::string path = make("ref", 32);
  MemoryMappingHandle m = open(path, 32, 0, MemoryMapping::FLAG_READ_WRITE);
  // Copying the handle raises the reference count to 2.
  MemoryMappingHandle copy = m;
  EXPECT_EQ(m->getRefCount(), 2u);
  char* p = static_cast<char*>(m->getAddress());
  // Dropping one reference leaves the mapping in place, because the copy still holds it.
  m.reset();
  p[0] = 'q';  // still mapped through the copy
  copy->flushMapping();
  EXPECT_EQ(fileByte(path, 0), 'q');
}

// The other build's test program beside this one (build/<preset>/tests).
std::string peerProgram() {
  char self[PATH_MAX];
  // readlink does not add a terminator, so one byte is kept free for it, and a failure gives an
  // empty result.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string path(self);
  // The path to this program is expected to contain the build directory for its own pointer width;
  // it is swapped for the other width's directory.
  const std::string mine = sizeof(void*) == 8 ? "/x86-64/tests/" : "/i386/tests/";
  const std::string theirs = sizeof(void*) == 8 ? "/i386/tests/" : "/x86-64/tests/";
  size_t at = path.rfind(mine);
  if (at == std::string::npos) return "";
  path.replace(at, mine.size(), theirs);
  // An empty string means the peer is not built or cannot be run, and the caller then skips the
  // test.
  return ::access(path.c_str(), X_OK) == 0 ? path : "";
}

// Layout of the shared test file.
enum { kRequest = 0, kReply = 8, kPeerPointerSize = 16, kFileSize = 4096 };

// Run by the peer process only: answers the parent's request through its
// own mapping of the same file while the parent keeps the file mapped.
VELDRA_CHILD_TEST(MemoryMappingPeer, AnswerThroughTheMapping) {
  // The parent passes the shared file's path through this variable.
  const char* file = ::getenv("BASIS_MAPPING_PEER_FILE");
  ASSERT_NE(file, nullptr);
  MemoryMappingHandle m = MemoryMapping::open(duz::allocator::global_allocator(), file,
                                              kFileSize, 0, MemoryMapping::FLAG_READ_WRITE);
  char* p = static_cast<char*>(m->getAddress());
  uint64_t request;
  // The request, reply and peer pointer size sit at fixed byte offsets with fixed-width types, so
  // 32-bit and 64-bit processes agree on the layout.
  memcpy(&request, p + kRequest, 8);
  const uint64_t reply = request + 1;
  memcpy(p + kReply, &reply, 8);
  // The peer writes its own pointer size, 4 or 8, so the parent can confirm the other width really
  // answered.
  const uint32_t size = sizeof(void*);
  memcpy(p + kPeerPointerSize, &size, 4);
}

TEST_F(MappedFile, SharedWithTheOtherBuild) {
  const std::string peer = peerProgram();
  if (peer.empty()) VELDRA_SKIP_BY_DESIGN("the other build's basis_tests is not built (yet)");
  const std::string path = make("shared", kFileSize);
  MemoryMappingHandle m = open(path, kFileSize, 0, MemoryMapping::FLAG_READ_WRITE);
  char* p = static_cast<char*>(m->getAddress());
  const uint64_t request = 0x1122334455667788ull;
  // The request is never flushed, so the peer can only read it if both mappings share the same
  // pages.
  memcpy(p + kRequest, &request, 8);  // not flushed: the peer sees the shared pages

  VELDRA_EXPECT_CHILD_PASSED(
      veldra_test::runChild("MemoryMappingPeer.AnswerThroughTheMapping", {"BASIS_MAPPING_PEER_FILE=" + path}, peer));

  uint64_t reply;
  memcpy(&reply, p + kReply, 8);
  // The peer's reply is the request plus one, read back through the parent's mapping that stayed
  // open.
  EXPECT_EQ(reply, request + 1);
  uint32_t peerPointer;
  memcpy(&peerPointer, p + kPeerPointerSize, 4);
  // The peer must have the opposite pointer size to this build.
  EXPECT_EQ(peerPointer, sizeof(void*) == 8 ? 4u : 8u);
}

}  // namespace
