// FileAccess: a file that several processes update, replaced whole under a
// lock, so that a reader, or a writer stopped at any point, finds either the
// old file or the new one and no update is lost; and the same lock alone, for
// a change made in place.
//
// The target's lock: the exclusive flock of the regular file the target's
// name leads to (links followed). The name is opened non-blocking, so that a
// FIFO there is seen for what it is instead of waited on, and anything but a
// regular file is refused. Once the flock is granted the name is looked at
// again: a writer that held the lock may have put a new file in its place
// meanwhile, and then that file is opened and locked instead. Readers take no
// lock.
//
// The temporary file: the path of the file replaced followed by the caller's
// suffix ("<path><suffix>"), in the same directory, so that the rename stays
// on one file system. Made with O_EXCL and O_NOFOLLOW, its mode through open
// (never by changing the umask; see begin), close-on-exec; its builder holds
// its exclusive flock from the moment it is made until it is placed or
// removed.
//
// The name lock. Every step that looks at the temporary name, makes a file
// there, judges or removes what stands there, or renames it away holds the
// exclusive flock of the directory (opened read-only), and gives it up when
// the step is done; no step waits for anything while it holds it. The
// rules under it:
//   - Only a holder of the name lock makes, judges, removes or renames what
//     stands at the temporary name; a builder alone also removes its own
//     file when it abandons it, found there by device and inode while it
//     holds the file's flock.
//   - A file is made and flocked within one hold, so nobody can judge it
//     before its builder holds it.
//   - A regular file with one link is judged by its flock: taken at once, it
//     has no live builder and is removed (under both locks); held, its
//     builder lives, and the writer gives the name lock up and waits for
//     that flock, then looks again.
//   - Anything else there (a symbolic link, a second name of another file, a
//     FIFO, a socket, a device) is no builder's file and is removed unopened;
//     a directory fails. Building never writes through such a name.
// Why two writers A and B, and a leftover L, cannot lose a store:
//   - A and B never look at the name at the same time, so neither removes
//     what the other has just made or seen, and no inode number that was
//     freed and given again is ever mistaken for L. A commit renames under
//     the name lock too, so the moment of a second name (the fallback of a
//     file system without the rename that does not replace) is never seen.
//   - A file seen with no link is its builder's on its way out: it is left
//     and the name looked at again. A file judged stale is removed only
//     after its flock is held and the name is seen to lead to it still; its
//     builder cannot be removing it then, having given its flock up.
//   - While B builds, A finds B's file with its flock held and waits; B's
//     file leaves the name only through B itself (placed or abandoned).
//   - L is judged and removed by one of them under the name lock; the other
//     then finds the name free, or the first one's new file, flocked.
//   - Only outsiders (a user who may write the directory) act without the
//     lock; what they do is caught by the checks below and fails the write,
//     and nothing is written through, placed or changed on the strength of a
//     name the writer did not make.
//
// A target that does not exist has no file to lock: the flock of the
// temporary file is then the lock, and the new file is put in place only
// while the name is still free (a rename that does not replace). When
// another writer was first, commit says so and the caller begins again,
// which finds and locks that writer's file. A symbolic link that leads
// nowhere is refused: no file is ever created through a link.
//
// Commit: fsync of the temporary file; then, under the name lock, a check
// that the temporary name still leads to the file written (device and
// inode), rename over the target, a check that the target now is that file;
// then the locks are given up (the name lock; the new file's, the target's
// now, so that the old file's waiters find it free; the old file's), and
// the directory is synced (a file system that cannot sync a directory,
// EINVAL, keeps the rename all the same) while the next writer goes on. A
// failed check fails the commit: a replacement reports success only once
// the target is its own file. A replacement that is not committed removes
// its temporary file when the object ends.
//
// Waiting for a lock: a writer blocks in flock for each lock another holds
// (the target's, a live builder's temporary file, the name lock), so that
// the holder's LOCK_UN hands the lock on at once, as among writers that
// block in plain flock; but at most LOCK_WAIT_SECONDS for one holder, and
// then fails with ETIMEDOUT and a text that names the file and says another
// process holds the lock. The bound is one of time alone: a name that
// changes because another writer made progress (replaced the target, placed
// or removed its temporary file) starts the wait for the new file afresh,
// however often that happens, so writers that merely meet never fail, and
// only a holder that keeps one lock past the bound ends a wait: another
// user's reader with a shared flock (any reader may take one), or a stopped
// process. The blocking flock runs in a helper thread (named "lock wait")
// on a duplicate of the descriptor while the writer waits for it with a
// time limit (no signal handler is installed); an idle helper is kept 200
// ms for the next wait. A helper whose writer gave up gives the lock up
// again as soon as it is granted, and until then keeps a thread and a
// descriptor (close-on-exec), which the next wait for that file takes
// over: however often writers try again, a file kept locked holds no more
// helpers than writers waited for it at once. Where no thread can be
// started the writer tries again after pauses of at most 50 ms instead. A
// child of fork starts helpers of its own when it waits (ThreadSanitizer
// allows that in a child of a threaded parent only with die_after_fork=0).
//
// Cancellation (pthread_cancel): every call here runs with cancellation
// disabled (System::UX::CancelHold) and gives the caller's state back; a
// cancel acts only inside a lock wait (a blocked wait, or a pause between
// tries), where it finds the caller's own state. A writer cancelled there
// unwinds with no lock and no descriptor left, and its temporary file goes
// with the object; a cancel that comes anywhere else acts at the caller's
// next cancellation point after the call, never inside a destructor here.
// A caller writes into the temporary file under a CancelHold of its own
// (the library's writers hold one across the whole store).
//
// Giving up a lock: flock(LOCK_UN), then close, on every path (commit,
// failure, begin again, the object's end, release, a file looked at and
// left). A child that another thread forks meanwhile shares the open files
// and their locks, and O_CLOEXEC frees only a child that calls exec: a close
// alone would leave the lock to the child for as long as it lives, on what is
// by then the target itself.
//
// Nothing here throws; results are SysRC values (SimpleFile.hpp), and
// failure() tells the last failure in words. An object is used by one
// thread at a time; the locks serialise writers in threads and processes
// alike.
#ifndef BASISCLIENT_IO_FILEACCESS_FILEREPLACEMENT_HPP
#define BASISCLIENT_IO_FILEACCESS_FILEREPLACEMENT_HPP

#include <cstdint>

#include "BasisClient/IO/FileAccess/SimpleFile.hpp"
#include "BasisClient/System/UX.hpp"

namespace FileAccess {

// The longest wait for one lock that another holds (see above).
const int32_t LOCK_WAIT_SECONDS = 20;

// The exclusive flock of the regular file a name leads to.
class LockedFile {
 public:
  LockedFile();
  ~LockedFile();  // gives up the lock
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens name (read-only, or read and write) and takes the lock, waiting
  // while another holds it, at most LOCK_WAIT_SECONDS; the file that bears
  // the name once the lock is granted is the one locked (a name that
  // changed meanwhile is waited for afresh). resolveLinks: path() is the
  // name with its links resolved (realpath), else the name as given.
  // SYSRC_OK; SYSRC_PATH_NOT_FOUND when the name leads to nothing; EINVAL
  // when it leads to something other than a regular file; ETIMEDOUT when
  // another kept the lock; else the failing call's errno. Gives up a lock
  // held before.
  SysRC lock(const char* name, bool forWriting, bool resolveLinks = false);
  // Gives up the lock (flock LOCK_UN) and closes the descriptor.
  void release();

  bool isLocked() const { return m_fd >= 0; }
  FileDescriptor descriptor() const { return m_fd; }
  // The locked file's status, taken once the lock was granted.
  const System::UX::statt& status() const { return m_status; }
  const char* path() const { return m_path; }
  // The last failure of lock in words, naming the file ("" after success):
  // for ETIMEDOUT, "cannot lock "<name>": another process holds its lock;
  // gave up after 20 s".
  const char* failure() const { return m_failure != nullptr ? m_failure : ""; }

 private:
  FileDescriptor m_fd;
  char* m_path;
  char* m_failure;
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
  // nowhere; EISDIR for a directory at the temporary name; ETIMEDOUT when
  // another kept a lock; else the failing call's errno.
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
  // Its name ("<path><suffix>"), from a successful begin; else null.
  const char* temporaryPath() const { return m_temporary >= 0 ? m_temporaryPath : nullptr; }

  // Flushes the temporary file to the disk (commit does it when the caller
  // has not): SYSRC_OK or the errno of fsync.
  SysRC sync();
  // Puts the temporary file in place and gives up the locks (also when only
  // the directory sync failed). SYSRC_OK; SYSRC_ALREADY_EXISTS when
  // there was no target at begin and one has come since (the temporary file
  // is removed: begin again); ESTALE when the temporary name or, after the
  // rename, the target no longer leads to the file written (something was
  // put there by another: the write failed); ETIMEDOUT when another kept
  // the name lock; else the failing call's errno, the target as it was
  // unless placed() (then only the directory sync failed).
  SysRC commit();
  bool placed() const { return m_placed; }

  // The last failure of begin, sync or commit in words: the step, the file
  // and the error ("" after success). The name lock's failures name the
  // file replaced, then the directory: "cannot replace "<path>": another
  // process holds the lock of its directory "<dir>"; gave up after 20 s",
  // "cannot replace "<path>": cannot lock its directory "<dir>": <error>".
  const char* failure() const;

  // Called after each step with context (null: none).
  void observe(StepObserver observer, void* context) {
    m_observer = observer;
    m_context = context;
  }

 private:
  SysRC takeTemporary(int mode);
  SysRC place();
  // Removes an unplaced temporary file, gives up both locks.
  void reset();
  SysRC fail(SysRC rc, const char* what, const char* path);
  SysRC failNameLock(SysRC rc, const char* directory);
  void notify(Step step) {
    if (m_observer != nullptr) m_observer(m_context, step);
  }

  char* m_name;
  char* m_suffix;
  Options m_options;
  LockedFile m_target;
  char* m_path;
  char* m_temporaryPath;
  char* m_failure;
  FileDescriptor m_temporary;
  System::UX::statt m_temporaryStatus;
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

// Test seams, not for production use.
namespace testing {
// The bound of every lock wait in milliseconds; 0 restores
// LOCK_WAIT_SECONDS.
void setLockWait(uint32_t milliseconds);
// Points where a test may act (or wait) in the calling thread of a writer.
enum Seam {
  LOCK_WAIT_BEGINS,  // a lock is held by another and the wait begins; path: the file locked
  LEFTOVER_SEEN,     // the name lock is held and lstat has seen what stands at path, the temporary name
  BEFORE_RENAME,     // commit holds the name lock and has found its file at path, the temporary name; the
                     // rename comes next
  WAIT_ADOPTED,      // a wait for the lock of path took over the wait another writer gave up
  LOCK_GRANTED,      // a wait for the lock of path has been granted it
  HANDED_OVER,       // a wait's helper has handed its own descriptor to the writer (path: "")
  ABANDONING_WAIT,   // a writer whose lock wait timed out or was cancelled gives it up next, unless the
                     // helper's result has come by then; it holds none of the wait's locks (path: "")
  TEMPORARY_LOCKED,  // the temporary file at path is made and flocked, the name lock still held
  CLOSING            // a writer closes one of its descriptors next (path: "")
};
typedef void (*SeamHook)(Seam seam, const char* path);
// Called at each seam of every writer of the process (null: none).
void setSeamHook(SeamHook hook);
}  // namespace testing

}  // namespace FileAccess

#endif
