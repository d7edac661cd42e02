// FileAccess: a file that several processes update, replaced whole under a
// lock, so that a reader, or a writer stopped at any point, finds either the
// old file or the new one and no update is lost; and the same lock alone, for
// a change made in place.
//
// The lock: the exclusive flock of the regular file the target's name leads
// to (links followed). The name is opened non-blocking, so that a FIFO there
// is seen for what it is instead of waited on, and anything but a regular
// file is refused. Once the flock is granted the name is looked at again: a
// writer that held the lock may have put a new file in its place meanwhile,
// and then that file is opened and locked instead. Readers take no lock.
//
// The temporary file: the path of the file replaced followed by the caller's
// suffix ("<path><suffix>"), in the same directory, so that the rename stays
// on one file system. Every writer also holds the exclusive flock of the
// temporary file while it builds in it (after the target's, when there is a
// target), so only one builds there at a time. Made with O_EXCL and
// O_NOFOLLOW, mode through open (never by changing the umask; see begin),
// close-on-exec. What a killed writer left at that name never blocks the
// next one: a regular file whose flock can be taken has no live builder and
// is removed; what lstat shows to be a symbolic link, a second name of
// another file (a link count above one) or any other kind of file (a FIFO,
// a socket, a device) is removed unopened and unlocked (a directory there
// fails). Building never writes through such a name.
//
// A target that does not exist has no file to lock: the flock of the
// temporary file is then the lock, and the new file is put in place only
// while the name is still free (a rename that does not replace). When
// another writer was first, commit says so and the caller begins again,
// which finds and locks that writer's file. A symbolic link that leads
// nowhere is refused: no file is ever created through a link.
//
// Commit: fsync of the temporary file, rename over the target, fsync of the
// directory (a file system that cannot sync a directory, EINVAL, keeps the
// rename all the same), and then both locks are given up. A replacement that
// is not committed removes its temporary file when the object ends.
//
// Giving up a lock: flock(LOCK_UN), then close, on every path (commit,
// failure, begin again, the object's end, release, a file looked at and
// left). A child that another thread forks meanwhile shares the open files
// and their locks, and O_CLOEXEC frees only a child that calls exec: a close
// alone would leave the lock to the child for as long as it lives, on what is
// by then the target itself.
//
// Nothing here throws; results are SysRC values (SimpleFile.hpp). An object
// is used by one thread at a time; the locks serialise writers in threads
// and processes alike.
#ifndef BASISCLIENT_IO_FILEACCESS_FILEREPLACEMENT_HPP
#define BASISCLIENT_IO_FILEACCESS_FILEREPLACEMENT_HPP

#include "BasisClient/IO/FileAccess/SimpleFile.hpp"
#include "BasisClient/System/UX.hpp"

namespace FileAccess {

// The exclusive flock of the regular file a name leads to.
class LockedFile {
 public:
  LockedFile();
  ~LockedFile();  // gives up the lock
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens name (read-only, or read and write) and takes the lock, waiting
  // while another holds it; the file that bears the name once the lock is
  // granted is the one locked. resolveLinks: path() is the name with its
  // links resolved (realpath), else the name as given. SYSRC_OK;
  // SYSRC_PATH_NOT_FOUND when the name leads to nothing; EINVAL when it leads
  // to something other than a regular file; EAGAIN when the name kept
  // changing; else the failing call's errno. Gives up a lock held before.
  SysRC lock(const char* name, bool forWriting, bool resolveLinks = false);
  // Gives up the lock (flock LOCK_UN) and closes the descriptor.
  void release();

  bool isLocked() const { return m_fd >= 0; }
  FileDescriptor descriptor() const { return m_fd; }
  // The locked file's status, taken once the lock was granted.
  const System::UX::statt& status() const { return m_status; }
  const char* path() const { return m_path; }

 private:
  FileDescriptor m_fd;
  char* m_path;
  System::UX::statt m_status;
};

// One replacement of a file (see above): begin, write into temporary(),
// commit; begin again when commit returns SYSRC_ALREADY_EXISTS.
class FileReplacement {
 public:
  enum Options {
    REPLACE_NAME = 0,  // a symbolic link at the name is replaced by the file
    FOLLOW_LINKS = 1   // the file the links lead to is replaced; the links stay
  };
  // The steps a replacement passes, for tests that stop a writer at each.
  enum Step { LOCKED = 1, SYNCED = 2, PLACED = 3, DIRECTORY_SYNCED = 4 };
  typedef void (*StepObserver)(void* context, Step step);

  // target and suffix are copied.
  FileReplacement(const char* target, const char* suffix, Options options = REPLACE_NAME);
  // Removes a temporary file that was not put in place, then gives up the
  // locks.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Takes the locks and makes the empty temporary file: with mode 0600 when
  // the target exists (its mode is the caller's to give it, before the
  // content), with newFileMode when it does not, each less the umask.
  // Starts over what an earlier begin left. SYSRC_OK; EINVAL for a target
  // that is not a regular file; SYSRC_PATH_NOT_FOUND for a link that leads
  // nowhere; EAGAIN when names kept changing; else the failing call's errno.
  SysRC begin(int newFileMode = 0600);

  // The target as begin found it: open read-only and locked until commit,
  // or -1 when there was none.
  FileDescriptor current() const { return m_target.descriptor(); }
  bool hasCurrent() const { return m_target.isLocked(); }
  const System::UX::statt& currentStatus() const { return m_target.status(); }
  // The file replaced: the target (links resolved with FOLLOW_LINKS).
  const char* path() const { return m_path; }
  // The temporary file, open for reading and writing from a successful begin
  // until commit puts it in place or the object begins again or ends; else -1.
  FileDescriptor temporary() const { return m_temporary; }

  // Flushes the temporary file to the disk (commit does it when the caller
  // has not): SYSRC_OK or the errno of fsync.
  SysRC sync();
  // Puts the temporary file in place and gives up the locks (also when only
  // the directory sync failed). SYSRC_OK; SYSRC_ALREADY_EXISTS when
  // there was no target at begin and one has come since (the temporary file
  // is removed: begin again); else the failing call's errno, the target as
  // it was unless placed() (then only the directory sync failed).
  SysRC commit();
  bool placed() const { return m_placed; }

  // Called after each step with context (null: none).
  void observe(StepObserver observer, void* context) {
    m_observer = observer;
    m_context = context;
  }

 private:
  SysRC takeTemporary(int mode);
  // Removes an unplaced temporary file, gives up both locks.
  void reset();
  void notify(Step step) {
    if (m_observer != nullptr) m_observer(m_context, step);
  }

  char* m_name;
  char* m_suffix;
  Options m_options;
  LockedFile m_target;
  char* m_path;
  char* m_temporaryPath;
  FileDescriptor m_temporary;
  bool m_synced;
  bool m_placed;
  StepObserver m_observer;
  void* m_context;
};

// fsync of a directory, so that a rename in it survives a crash: SYSRC_OK
// also where the file system cannot sync a directory (EINVAL).
SysRC syncDirectory(const char* directory);
// The same for the directory that holds path ("." for a name without '/').
SysRC syncDirectoryOf(const char* path);

}  // namespace FileAccess

#endif
