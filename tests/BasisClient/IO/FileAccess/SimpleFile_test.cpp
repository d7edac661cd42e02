// FileAccess file operations: open flags and the write lock, copy, sync,
// stat queries, permissions and the texts of the flag and permission types.
#include "BasisClient/IO/FileAccess/SimpleFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

using namespace FileAccess;

// Creates or empties the file and writes the whole text. A failed ASSERT here returns only from
// this helper, so callers run on with whatever file exists.
void writeText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
}

// Keeps the set-id and sticky bits along with rwx so that tests can see they are absent. A failed
// stat gives mode_t(-1), which no expected mode equals.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Each test gets its own temporary directory, and path() names a file inside it, so tests never
// share files.
class FileAccessTest : public ::testing::Test {
 protected:
  veldra_test::TempDir dir_{"fileaccess"};
  std::string path(const char* name) const { return dir_.file(name); }
};

TEST_F(FileAccessTest, WritingOpenCreatesWithAccessLessTheMaskAndLocks) {
  const std::string f = path("locked");
  bool lockError = true;
  // lockError starts true to prove that a successful open clears it.
  const FileDescriptor fd = fileOpen(f.c_str(), MODE_WRITE, 0666, 0, lockError);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(lockError);
  // The new file gets 0666 less the process umask; with a umask of 022 that is 0644.
  EXPECT_EQ(modeOf(f), mode_t(0666 & ~UMASK));
  ASSERT_EQ(fileWrite(fd, "content", 7), 7);

  // Another process: a second writer is refused, readers and writers
  // without the lock are not, and a refused writer with FLAG_TRUNCATE
  // leaves the content alone.
  VELDRA_EXPECT_IN_CHILD({
    for (int flags : {0, int(FLAG_TRUNCATE), int(FLAG_APPEND)}) {
      // err starts false so the check below proves the refusal is reported as a lock error, not as
      // some other failure.
      bool err = false;
      errno = 0;
      // Each of the three flag sets must be refused while the parent holds the lock. The size
      // check after the loop shows the FLAG_TRUNCATE attempt cut nothing.
      EXPECT_EQ(fileOpen(f.c_str(), MODE_READWRITE, 0666, flags, err), -1);
      EXPECT_TRUE(err);
      EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
    }
    EXPECT_EQ(fileSize(f.c_str()), 7);
    bool err = true;
    const FileDescriptor r = fileOpen(f.c_str(), MODE_READ, 0666, 0, err);
    EXPECT_GE(r, 0);
    EXPECT_FALSE(err);
    const FileDescriptor w = fileOpen(f.c_str(), MODE_WRITE, 0666, FLAG_NO_LOCK, err);
    EXPECT_GE(w, 0);
    EXPECT_FALSE(err);
  });

  // Unlocked, the other process gets it.
  EXPECT_EQ(fileUnlock(fd), Diagnose::SYSRC_OK);
  // After fileUnlock, a writer in another process is let in and its FLAG_TRUNCATE really empties
  // the file.
  VELDRA_EXPECT_IN_CHILD({
    bool err = true;
    const FileDescriptor w = fileOpen(f.c_str(), MODE_WRITE, 0666, FLAG_TRUNCATE, err);
    EXPECT_GE(w, 0);
    EXPECT_FALSE(err);
    EXPECT_EQ(fileSize(w), 0);
  });
  // The parent's descriptor refers to the same file, so it sees the child's truncation as size 0.
  EXPECT_EQ(fileSize(fd), 0);
  EXPECT_EQ(fileClose(fd), Diagnose::SYSRC_OK);
  // Closing a descriptor a second time returns the errno value EBADF instead of SYSRC_OK, so
  // fileClose reports failures as errno codes.
  EXPECT_EQ(fileClose(fd), EBADF);
}

TEST_F(FileAccessTest, ReadLockKeepsWritersOut) {
  const std::string f = path("shared");
  writeText(f, "x");
  // The four-argument form of fileOpen is used where the lock-error result is not checked.
  const FileDescriptor fd = fileOpen(f.c_str(), MODE_READ, 0, FLAG_MUST_EXIST);
  ASSERT_GE(fd, 0);
  // The lock that fileLock takes on this read-only descriptor must keep a writer in another
  // process out.
  EXPECT_EQ(fileLock(fd, true, false), Diagnose::SYSRC_OK);
  VELDRA_EXPECT_IN_CHILD({
    bool err = false;
    EXPECT_EQ(fileOpen(f.c_str(), MODE_WRITE, 0, 0, err), -1);
    EXPECT_TRUE(err);
  });
  // A write lock needs a descriptor open for writing.
  EXPECT_EQ(fileLockExclusive(fd), EBADF);
  fileClose(fd);
}

TEST_F(FileAccessTest, ExistenceFlags) {
  const std::string existing = path("existing"), missing = path("missing");
  writeText(existing, "abc");
  struct Case {
    const std::string* name;
    Mode mode;
    int flags;
    // The errno expected after the open, with 0 meaning the open must succeed.
    int err;  // 0: opens
  };
  // Each row pairs an existence flag with a file that breaks or meets it. The last row turns on
  // every flag except FLAG_ASYNC_DIRECT and FLAG_MUST_NOT_EXIST and must still open the existing
  // file.
  const Case cases[] = {
      {&missing, MODE_READ, FLAG_MUST_EXIST, ENOENT},
      {&missing, MODE_WRITE, FLAG_MUST_EXIST, ENOENT},
      {&existing, MODE_WRITE, FLAG_MUST_NOT_EXIST, EEXIST},
      {&existing, MODE_READ, FLAG_MUST_NOT_EXIST | FLAG_NO_LOCK, EEXIST},
      {&existing, MODE_READWRITE, FLAG_MUST_EXIST, 0},
      {&existing, MODE_READ, ALL_FLAGS & ~FLAG_ASYNC_DIRECT & ~FLAG_MUST_NOT_EXIST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.name + " flags " + std::to_string(c.flags));
    bool err = true;
    errno = 0;
    const FileDescriptor fd = fileOpen(c.name->c_str(), c.mode, 0644, c.flags, err);
    // A failed existence check is never reported as a lock error, so err must go from true to
    // false in every row.
    EXPECT_FALSE(err);
    if (c.err == 0) {
      EXPECT_GE(fd, 0);
      fileClose(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.err);
    }
  }
  EXPECT_FALSE(fileExists(missing.c_str()));
  // Both existence flags: still created, exclusively.
  const FileDescriptor fd =
      fileOpen(missing.c_str(), MODE_WRITE, 0600, FLAG_MUST_EXIST | FLAG_MUST_NOT_EXIST);
  ASSERT_GE(fd, 0);
  fileClose(fd);
  EXPECT_TRUE(fileExists(missing.c_str()));
  EXPECT_EQ(fileOpen(missing.c_str(), MODE_WRITE, 0600, FLAG_MUST_EXIST | FLAG_MUST_NOT_EXIST), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(FileAccessTest, ReadWriteResizeAndGuard) {
  const std::string f = path("rw");
  FileDescriptor fd = fileOpen(f.c_str(), MODE_READWRITE, 0600, FLAG_MUST_NOT_EXIST);
  ASSERT_GE(fd, 0);
  {
    // The guard owns fd until the end of this block.
    FileGuard guard(fd);
    EXPECT_EQ(fileWrite(fd, "0123456789", 10), 10);
    EXPECT_EQ(fileSync(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(fileDataSync(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(forceFileSync(fd), Diagnose::SYSRC_OK);
    EXPECT_EQ(fileResize(fd, 4), Diagnose::SYSRC_OK);
    EXPECT_EQ(fileSize(fd), 4);
    // 5000000000 is more than 2^32 (4294967296), so both the resize and the size query must carry
    // 64-bit lengths.
    EXPECT_EQ(fileResize(fd, 5000000000ull), Diagnose::SYSRC_OK);  // past 4 GiB, sparse
    EXPECT_EQ(fileSize(f.c_str()), 5000000000ll);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    char buf[8] = {};
    // After the shrink to 4 bytes and the extension, the file holds "0123" followed by zero bytes.
    // That is why a read of 8 bytes returns all 8.
    EXPECT_EQ(fileRead(fd, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 4), "0123");
  }
  // F_GETFD fails on a closed descriptor, which shows the guard's destructor closed it.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the guard closed it

  fd = fileOpen(f.c_str(), MODE_READ, 0, 0);
  {
    FileGuard guard(fd);
    // release hands the descriptor back and stops the guard from closing it at the end of the
    // block.
    EXPECT_EQ(guard.release(), fd);
  }
  EXPECT_GE(::fcntl(fd, F_GETFD), 0);  // released: still open
  // A read of zero bytes returns 0 even with a null buffer.
  EXPECT_EQ(fileRead(fd, nullptr, 0), 0);
  // The descriptor is read-only, so fileWrite gives -1 and leaves EBADF in errno.
  EXPECT_EQ(fileWrite(fd, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  fileClose(fd);
}

TEST_F(FileAccessTest, SyncFailuresAreReported) {
  EXPECT_EQ(fileSync(-1), EBADF);
  // 12345 is taken to be a descriptor this process has not opened.
  EXPECT_EQ(fileDataSync(12345), EBADF);
  EXPECT_EQ(forceFileSync(-1), EBADF);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // A pipe cannot be synced, and forceFileSync passes the EINVAL straight back.
  EXPECT_EQ(forceFileSync(p[0]), EINVAL);  // not retried: no wait
  ::close(p[0]);
  ::close(p[1]);
}

std::string readAll(const std::string& f) { return veldra_test::readFile(f); }

TEST_F(FileAccessTest, CopyCases) {
  const std::string ten = path("ten"), hundred = path("hundred"), empty = path("empty"),
                    target = path("target"), big = path("big");
  writeText(ten, "0123456789");
  writeText(hundred, std::string(100, 'h'));
  writeText(empty, "");
  std::string bigText;
  // Builds 10000 letters in the cycle 'a' + i*7 % 26: i = 0 gives 'a', 1 gives 'h' and 2 gives
  // 'o'. The copy therefore has content that is not uniform.
  for (int i = 0; i < 10000; ++i) bigText += char('a' + i * 7 % 26);
  writeText(big, bigText);

  // Over a longer file: the target holds the copy and nothing more.
  EXPECT_EQ(fileCopy(ten.c_str(), hundred.c_str(), false, false, false), Diagnose::SYSRC_OK);
  EXPECT_EQ(readAll(hundred), "0123456789");
  // Puts the longer content back so that the next two copies start from 100 bytes of 'h'.
  writeText(hundred, std::string(100, 'h'));
  // With the third argument true, an existing target gives EEXIST and keeps its content.
  EXPECT_EQ(fileCopy(ten.c_str(), hundred.c_str(), true, false, false), EEXIST);
  EXPECT_EQ(readAll(hundred), std::string(100, 'h'));
  // Appended: the former content stays in front.
  EXPECT_EQ(fileCopy(ten.c_str(), hundred.c_str(), false, true, true), Diagnose::SYSRC_OK);
  EXPECT_EQ(readAll(hundred), std::string(100, 'h') + "0123456789");

  // Copying an empty source to a missing target still creates the target, with 0664 less the
  // umask; with a umask of 022 that is 0644.
  EXPECT_EQ(fileCopy(empty.c_str(), target.c_str(), true, false, false), Diagnose::SYSRC_OK);
  EXPECT_TRUE(fileExists(target.c_str()));
  EXPECT_EQ(fileSize(target.c_str()), 0);
  EXPECT_EQ(getPermissions(target.c_str()), int(0664 & ~UMASK));

  // Overwrites the empty target with the 10000-byte text; the copy must match it byte for byte.
  EXPECT_EQ(fileCopy(big.c_str(), target.c_str(), false, false, true), Diagnose::SYSRC_OK);
  EXPECT_EQ(readAll(target), bigText);

  // Failures come back as errno values: a missing source, a missing target directory, and a
  // directory given as the source.
  EXPECT_EQ(fileCopy(path("missing").c_str(), target.c_str(), false, false, false), ENOENT);
  EXPECT_EQ(fileCopy(ten.c_str(), path("no/such/dir").c_str(), false, false, false), ENOENT);
  EXPECT_EQ(fileCopy(dir_.path().c_str(), target.c_str(), false, false, false), EISDIR);
  // None of the three failed copies touched the target.
  EXPECT_EQ(readAll(target), bigText);
}

TEST_F(FileAccessTest, CopyIntoALockedTargetIsRefused) {
  const std::string src = path("src"), dst = path("dst");
  writeText(src, "new");
  writeText(dst, "old content");
  // A default write open takes the lock, as the first test shows.
  const FileDescriptor fd = fileOpen(dst.c_str(), MODE_WRITE, 0644, FLAG_MUST_EXIST);
  ASSERT_GE(fd, 0);
  // The copy is refused because of the lock, and the old content survives, so the target is not
  // cut before the lock is checked.
  VELDRA_EXPECT_IN_CHILD({
    const SysRC rc = fileCopy(src.c_str(), dst.c_str(), false, false, false);
    EXPECT_TRUE(rc == EAGAIN || rc == EACCES) << rc;
    EXPECT_EQ(readAll(dst), "old content");
  });
  fileClose(fd);
}

// FLAG_TRUNCATE on what has no length to cut: the open succeeds in every
// mode (ftruncate would refuse them), and a copy delivers its bytes there
// without failing at the cut afterwards.
TEST_F(FileAccessTest, TruncateAndCopyOnDevicesAndFifos) {
  const std::string fifo = path("fifo"), src = path("src");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both ends held here, so that no open of the FIFO waits for a partner.
  const int ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(ends, 0);
  // Tries three objects in three modes, nine opens in all; each must succeed and report no lock
  // error.
  for (const std::string& name : {std::string("/dev/null"), std::string("/dev/zero"), fifo}) {
    for (Mode mode : {MODE_READ, MODE_WRITE, MODE_READWRITE}) {
      SCOPED_TRACE(name + " mode " + std::to_string(int(mode)));
      bool lockError = true;
      errno = 0;
      const FileDescriptor fd = fileOpen(name.c_str(), mode, 0644, FLAG_TRUNCATE | FLAG_MUST_EXIST, lockError);
      EXPECT_GE(fd, 0) << errno;
      EXPECT_FALSE(lockError);
      if (fd >= 0) fileClose(fd);
    }
  }
  writeText(src, "through the pipe");
  // The copied bytes wait in the pipe, and the held end reads them back. The 16 bytes are the
  // length of "through the pipe".
  EXPECT_EQ(fileCopy(src.c_str(), fifo.c_str(), false, false, false), Diagnose::SYSRC_OK);
  char got[64] = {};
  EXPECT_EQ(::read(ends, got, sizeof got), ssize_t(16));
  EXPECT_STREQ(got, "through the pipe");
  EXPECT_EQ(fileCopy(src.c_str(), "/dev/null", false, false, false), Diagnose::SYSRC_OK);
  ::close(ends);
}

// A truncation that fails once the lock is held is reported as itself, not
// as a lock conflict. A memory file sealed against shrinking refuses it.
TEST_F(FileAccessTest, FailedTruncationIsNoLockError) {
  const int memory = ::memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::write(memory, "kept", 4), 4);
  // The seal forbids any shrinking of the memory file, so a later truncation must fail.
  if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
    GTEST_SKIP() << "file seals are not available here (errno " << errno << ")";
  // The /proc/self/fd entry lets fileOpen reopen the memory file by name.
  const std::string name = "/proc/self/fd/" + std::to_string(memory);
  bool lockError = true;
  errno = 0;
  // The open fails with the EPERM from the refused truncation, lockError stays false, and the 4
  // bytes are kept.
  EXPECT_EQ(fileOpen(name.c_str(), MODE_WRITE, 0644, FLAG_TRUNCATE | FLAG_MUST_EXIST, lockError),
            INVALID_FILE_DESCRIPTOR);
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(lockError);
  EXPECT_EQ(fileSize(FileDescriptor(memory)), 4);
  ::close(memory);
}

// A program started while a file is open does not inherit the descriptor.
TEST_F(FileAccessTest, StartedProgramsDoNotInheritOpenFiles) {
  const std::string f = path("open-here");
  const FileDescriptor w = fileOpen(f.c_str(), MODE_WRITE, 0644, 0);
  const FileDescriptor r = fileOpen(f.c_str(), MODE_READ, 0644, FLAG_MUST_EXIST);
  ASSERT_GE(w, 0);
  ASSERT_GE(r, 0);
  // ls -l shows where each descriptor it holds points, so an inherited descriptor would appear
  // with the path of f.
  const veldra_test::ProgramResult listing =
      veldra_test::runProgram("/bin/ls", {"-l", "/proc/self/fd/"}, dir_.path());
  fileClose(w);
  fileClose(r);
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The listing must hold ls's own /proc entry, which proves the output is a real descriptor
  // listing.
  EXPECT_NE(listing.out.find("/proc/"), std::string::npos) << listing.out;  // its own listing
  // Neither the writing nor the reading descriptor reached the started program.
  EXPECT_EQ(listing.out.find(f), std::string::npos) << listing.out;
}

TEST_F(FileAccessTest, QueriesOfAMissingFile) {
  const std::string m = path("missing");
  // errno is preset to EBADF so the check below proves fileSize sets ENOENT.
  errno = EBADF;
  EXPECT_EQ(fileSize(m.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fileSize(FileDescriptor(-1)), -1);
  EXPECT_EQ(getPermissions(m.c_str()), INVALID_ACCESS_RIGHTS);
  // Both time queries give 0 for a missing file.
  EXPECT_EQ(fileModificationTime(m.c_str()), 0u);
  EXPECT_EQ(fileModificationTimeUTC(m.c_str()), 0u);
  // Given the invalid descriptor, the query returns 0 and leaves errno at EBADF.
  EXPECT_EQ(fileModificationTimeUTC(FileDescriptor(-1)), 0u);
  EXPECT_EQ(errno, EBADF);
  // The device and free-space queries report failure with all bits set.
  EXPECT_EQ(getDeviceID(m.c_str()), ~DeviceID(0));
  EXPECT_EQ(freeSpace(m.c_str()), ~uint64_t(0));
  EXPECT_FALSE(fileExists(m.c_str()));
  EXPECT_EQ(fileDelete(m.c_str()), ENOENT);
  EXPECT_EQ(fileRename(m.c_str(), path("x").c_str()), ENOENT);
  EXPECT_EQ(setPermissions(m.c_str(), 0600), ENOENT);
  bool changed = true;
  // changed is preset to true; only the ENOENT result is checked here.
  EXPECT_EQ(makeWritable(m.c_str(), changed), ENOENT);
  EXPECT_EQ(makeReadOnly(m.c_str(), changed), ENOENT);
}

TEST_F(FileAccessTest, QueriesOfExistingObjects) {
  const std::string f = path("f"), g = path("g"), link = path("link"), dangling = path("dangling");
  writeText(f, "12345");
  ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(path("nothing").c_str(), dangling.c_str()), 0);
  // A successful fileSize sets errno back to 0, which replaces the preset EBADF.
  errno = EBADF;
  EXPECT_EQ(fileSize(f.c_str()), 5);
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(fileExists(f.c_str()));
  // fileExists follows a symlink to its target. It is false for a dangling link and for a
  // directory.
  EXPECT_TRUE(fileExists(link.c_str()));
  EXPECT_FALSE(fileExists(dangling.c_str()));
  EXPECT_FALSE(fileExists(dir_.path().c_str()));
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(getDeviceID(f.c_str()), DeviceID(st.st_dev));
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &vfs), 0);
  const uint64_t free = freeSpace(dir_.path().c_str());
  // The free space is counted in whole fragments of the file system.
  EXPECT_EQ(free % vfs.f_frsize, 0u);
  EXPECT_NE(free, ~uint64_t(0));
  EXPECT_EQ(fileRename(f.c_str(), g.c_str()), Diagnose::SYSRC_OK);
  EXPECT_TRUE(fileExists(g.c_str()));
  EXPECT_EQ(fileDelete(g.c_str()), Diagnose::SYSRC_OK);
  EXPECT_FALSE(fileExists(g.c_str()));
}

void setMtime(const std::string& f, time_t seconds) {
  // Sets both the access time and the modification time to whole seconds.
  struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(f.c_str(), tv), 0);
}

TEST_F(FileAccessTest, ModificationTimes) {
  const std::string f = path("m");
  writeText(f, "");
  // Asia/Kolkata is 5:30 ahead of UTC, which is 19800 seconds.
  basis_test::ScopedTimeZone tz("Asia/Kolkata");
  setMtime(f, 1577836800);  // 2020-01-01 00:00:00 UTC
  // The UTC time comes in milliseconds: 1577836800 * 1000.
  EXPECT_EQ(fileModificationTimeUTC(f.c_str()), 1577836800000ull);
  // 05:30 local time of the same day, counted as if UTC.
  EXPECT_EQ(fileModificationTime(f.c_str()), (1577836800ull + 19800) * 1000);
  const FileDescriptor fd = fileOpen(f.c_str(), MODE_READ, 0, 0);
  EXPECT_EQ(fileModificationTimeUTC(fd), 1577836800000ull);
  EXPECT_EQ(fileModificationTime(fd), (1577836800ull + 19800) * 1000);
  fileClose(fd);

  // Local time checked against glibc: timegm of localtime.
  for (time_t t : {time_t(0) + 86400 * 365, time_t(1700000000), time_t(4102444800)}) {
    setMtime(f, t);
    struct tm local;
    ASSERT_NE(::localtime_r(&t, &local), nullptr);
    EXPECT_EQ(fileModificationTime(f.c_str()), uint64_t(::timegm(&local)) * 1000) << t;
  }
  // Before 1970: the negative count as an unsigned number; the local date
  // lies outside the dates the conversion takes.
  setMtime(f, -86400);
  // -86400 seconds is -86400000 ms, reinterpreted as uint64_t.
  EXPECT_EQ(fileModificationTimeUTC(f.c_str()), uint64_t(-86400000ll));
  EXPECT_EQ(fileModificationTime(f.c_str()), 0u);
  EXPECT_EQ(errno, EOVERFLOW);
}

TEST_F(FileAccessTest, PermissionsAndOwnerWrite) {
  const std::string f = path("p"), d = path("d");
  writeText(f, "");
  ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  // The file-type bits of a full st_mode are ignored and only 0644 is applied.
  EXPECT_EQ(setPermissions(f.c_str(), 0100644), Diagnose::SYSRC_OK);  // a whole st_mode
  EXPECT_EQ(getPermissions(f.c_str()), 0644);
  // 07777 is cut to 0777, as the existing comment notes.
  EXPECT_EQ(setPermissions(f.c_str(), 07777), Diagnose::SYSRC_OK);
  EXPECT_EQ(modeOf(f), mode_t(0777));  // no set-id or sticky bits

  struct Case {
    const std::string* name;
    mode_t before;
    bool writable;  // makeWritable, else makeReadOnly
    mode_t after;
    bool changed;
  };
  // makeReadOnly clears the owner's write bit and sets the owner's read bit: 0264 becomes 0464.
  // makeWritable sets owner read and write, and owner execute too on a directory. changed follows
  // only the owner's write bit: for 0655 it stays false although x is added.
  const Case cases[] = {
      {&f, 0444, false, 0444, false}, {&f, 0644, false, 0444, true},
      {&f, 0264, false, 0464, true},  {&f, 0644, true, 0644, false},
      {&f, 0044, true, 0644, true},   {&f, 0444, true, 0644, true},
      {&d, 0555, true, 0755, true},   {&d, 0655, true, 0755, false},
      {&d, 0755, true, 0755, false},  {&d, 0755, false, 0555, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.name + " " + std::to_string(c.before) + (c.writable ? " writable" : " ro"));
    ASSERT_EQ(::chmod(c.name->c_str(), c.before), 0);
    // changed starts opposite to the expected value, so a call that leaves it alone fails the
    // check.
    bool changed = !c.changed;
    // The preset EBADF must be cleared to 0 by a successful call.
    errno = EBADF;
    const SysRC rc = c.writable ? makeWritable(c.name->c_str(), changed)
                                : makeReadOnly(c.name->c_str(), changed);
    EXPECT_EQ(rc, Diagnose::SYSRC_OK);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(modeOf(*c.name), c.after);
  }
  ::chmod(d.c_str(), 0700);
}

TEST(FileAccessText, Flags) {
  struct Case {
    int flags;
    const char* text;
  };
  const Case cases[] = {
      {0, "<none>"},
      {4, "<none>"},
      {3, "DIRECT|MUST_EXIST"},
      {63, "DIRECT|MUST_EXIST|TRUNCATE|APPEND|MULTI_WRITERS"},
      {32, "MULTI_WRITERS"},
      {8 | 4, "TRUNCATE"},
      {16 | 2, "MUST_EXIST|APPEND"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(basis_test::written([&](duz::ostream& os) { os << Flags(c.flags); }), c.text)
        << c.flags;
  }
}

TEST(FileAccessText, AccessRights) {
  struct Case {
    int rights;
    const char* text;
  };
  // Owner, group and other each print as an rwx triple, so 0401 gives "r-------x". -1 prints
  // "<INVALID>".
  const Case cases[] = {
      {0644, "rw-r--r--"}, {0, "---------"},   {-1, "<INVALID>"},  {0777, "rwxrwxrwx"},
      {0640, "rw-r-----"}, {0111, "--x--x--x"}, {0222, "-w--w--w-"}, {0401, "r-------x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(basis_test::written([&](duz::ostream& os) { os << AccessRights(c.rights); }),
              c.text)
        << c.rights;
  }
}

TEST(FileAccessText, AsExceptionArguments) {
  duz::exception e(__FILE__, __LINE__, FileAccess::ERR_FILE_GENERIC_ERROR);
  // The streamed Flags and AccessRights become message arguments named "flags" and "accessrights",
  // each holding its text.
  e << Flags(FLAG_TRUNCATE | FLAG_APPEND) << AccessRights(0640);
  EXPECT_STREQ(e.get_msgarg_by_name("flags"), "TRUNCATE|APPEND");
  EXPECT_STREQ(e.get_msgarg_by_name("accessrights"), "rw-r-----");
  // ERR_FILE_GENERIC_ERROR carries error number 2000001.
  EXPECT_EQ(e.error_no(), 2000001);
  // Arguments the text does not name are appended to it.
  EXPECT_EQ(basis_test::messageOf(e),
            "Generic file error; $flags$=TRUNCATE|APPEND; $accessrights$=rw-r-----");
}

// Run by the next test in a process of its own started with umask 027.
VELDRA_CHILD_TEST(FileAccessUmaskChild, UmaskOfThisProcess) {
  // With a umask of 027, the allowed rights are ~027 & 0777 = 0750.
  EXPECT_EQ(UMASK, 027);
  EXPECT_EQ(getAllowedOpenFileAccessRights(), 0750);
}

TEST(FileAccessUmask, TakenFromTheProcessAtLoadTime) {
  // umask(0) returns the current umask, and this child alone changes its own.
  VELDRA_EXPECT_IN_CHILD({
    const mode_t now = ::umask(0);
    EXPECT_EQ(UMASK, int32_t(now));
    EXPECT_EQ(getAllowedOpenFileAccessRights(), int(~now & 0777));
  });
  // The child inherits the umask of the moment it starts.
  const mode_t saved = ::umask(027);
  const veldra_test::ProgramResult r = veldra_test::runChild("FileAccessUmaskChild.UmaskOfThisProcess");
  ::umask(saved);
  VELDRA_EXPECT_CHILD_PASSED(r);
}

}  // namespace
