// Secure storage: the update lock (the lock file and the flock that tells a
// live holder from an ended one) and its forced removal.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include "BasisClient/System/UX.hpp"
#include "flat/clibcall.h"
#include "flat/qorstr.h"

#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace zori;

namespace {

// Descriptor of the lock file while this process holds the update lock; it
// carries an advisory flock that tells other processes the holder is alive.
int gLockFd = -1;

enum class Probe { Created, Held, Stale, Malformed, Gone, Error };

// Reports the holder named in a whole, valid lock record.
void report_holder(const unsigned char* rec) {
  char user[kStampUserSize + 1], host[kStampHostSize + 1], when[64] = "";
  strzcpy(user, reinterpret_cast<const char*>(rec + kLockStamp + kStampUser), int(kStampUserSize));
  strzcpy(host, reinterpret_cast<const char*>(rec + kLockStamp + kStampHost), int(kStampHostSize));
  time_t t = time_t(get_be64(rec + kLockStamp + kStampTime));
  struct tm tm;
  if (clib_gmtime_r(&t, &tm)) clib_strftime(when, sizeof when, "%Y-%m-%d  %H:%M:%S  UTC", &tm);
  rezozeve_trace(REZOZEVE_TRCERR,
                 "Update of the secure storage is locked for %s by user \"%s\" from host \"%s\" "
                 "since \"%s\"",
                 rec[kLockType] != 0 ? "update" : "read", user, host, when);
}

bool same_file(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives up the flock fd may hold, then closes it: a child forked meanwhile
// shares the descriptor and would otherwise keep the lock while it lives.
void unlock_and_close(int fd) {
  (void)flock(fd, LOCK_UN);
  close(fd);
}

// Looks at an existing lock file. A holder keeps an flock on it while it
// lives, and takes that flock before it writes its record: a file whose
// flock can be taken was left by a process that has ended, whole or cut
// short by a kill or a full disk, and is removed. A short file whose flock
// is held belongs to a creator still writing its record, which is re-read
// a few times to name the holder.
Probe probe_existing_lock(const char* path) {
  for (int attempt = 0;; ++attempt) {
    int fd = rezozeve_openRead(path);
    if (fd < 0) return errno == ENOENT ? Probe::Gone : Probe::Error;
    bool free_lock = flock(fd, LOCK_EX | LOCK_NB) == 0;
    unsigned char rec[kLockFileSize];
    long long got = rezozeve_preadAll(fd, rec, sizeof rec, 0);
    if (got < 0) got = 0;
    bool whole = size_t(got) == kLockFileSize;
    bool valid = whole && memcmp(rec, kLockPreambleText, kLockPreambleSize) == 0 && rec[kLockFileType] == 1;
    if (whole && !valid) {
      unlock_and_close(fd);
      rezozeve_trace(REZOZEVE_TRCERR, "Lockfile at \"%s\" has unexpected content", path);
      return Probe::Malformed;
    }
    if (!free_lock) {
      unlock_and_close(fd);
      if (!whole && attempt < 20) {  // its creator is writing the record
        usleep(1000);
        continue;
      }
      if (valid) {
        report_holder(rec);
      } else {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Update of the secure storage is locked by another process "
                       "(lock file \"%s\")",
                       path);
      }
      return Probe::Held;
    }
    // Stale: remove it while holding its flock, unless it was replaced.
    if (!same_file(fd, path)) {
      unlock_and_close(fd);
      if (attempt < 50) continue;
      rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", path);
      return Probe::Error;
    }
    char user[kStampUserSize + 1] = "";
    if (whole) strzcpy(user, reinterpret_cast<const char*>(rec + kLockStamp + kStampUser), int(kStampUserSize));
    if (unlink(path) != 0 && errno != ENOENT) {
      int e = errno;
      unlock_and_close(fd);
      rezozeve_trace(REZOZEVE_TRCERR, "Unable to remove stale lock file \"%s\" of an ended process; error code %d",
                     path, e);
      return Probe::Error;
    }
    unlock_and_close(fd);
    if (whole) {
      rezozeve_trace(REZOZEVE_TRC1, "Removed stale lock file \"%s\" of an ended process of user \"%s\"", path, user);
    } else {
      rezozeve_trace(REZOZEVE_TRC1, "Removed incomplete lock file \"%s\" (%d of %d bytes) of an ended process", path,
                     int(got), int(kLockFileSize));
    }
    return Probe::Stale;
  }
}

// Writes the record into a lock file just created. The flock comes first,
// so that nobody takes the new file for a stale one once it is held; a
// prober that took the flock before it may have removed the empty file as
// stale meanwhile, which the check of the name afterwards finds (Probe::Gone:
// try again). A record that cannot be written takes its file along, so that
// no short lock file is left behind.
Probe take_created_lock(int fd, const char* path) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  if (!same_file(fd, path)) return Probe::Gone;
  unsigned char rec[kLockFileSize];
  memcpy(rec + kLockPreamble, kLockPreambleText, kLockPreambleSize);
  rec[kLockFileType] = 1;
  rec[kLockType] = 1;
  rezozeve_getEnvironmentInfo(rec + kLockStamp);
  if (!rezozeve_pwriteAll(fd, rec, sizeof rec, 0)) {
    int e = errno;
    (void)unlink(path);  // still ours: nobody removes a held lock file as stale
    rezozeve_trace(REZOZEVE_TRCERR, "Unable to write content to lockfile \"%s\"", path);
    rezozeve_trace(REZOZEVE_TRC1, "Lock record write failed with error code %d; lock file removed", e);
    return Probe::Error;
  }
  return Probe::Created;
}

}  // namespace

vuzo_zori_rc rezozeve_lockSet(void) {
  rezozeveConfiguration* c;
  vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
  if (rc != VUZO_ZORI_RC_OK) return rc;
  for (int round = 0; round < 5; ++round) {
    int fd = rezozeve_createFile(c->pLockFile);
    if (fd >= 0) {
      Probe taken = take_created_lock(fd, c->pLockFile);
      if (taken != Probe::Created) {
        unlock_and_close(fd);
        if (taken == Probe::Gone) continue;
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
      }
      if (gLockFd >= 0) unlock_and_close(gLockFd);
      gLockFd = fd;
      return VUZO_ZORI_RC_OK;
    }
    if (errno != EEXIST) {
      rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", c->pLockFile);
      return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    switch (probe_existing_lock(c->pLockFile)) {
      case Probe::Held: return VUZO_ZORI_RC_CONCURRENT_UPDATE;
      case Probe::Malformed: return VUZO_ZORI_RC_FILE_CORRUPTION;
      case Probe::Error: return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
      case Probe::Stale:
      case Probe::Gone:
      case Probe::Created: break;  // try to create it again
    }
  }
  rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", c->pLockFile);
  return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
}

vuzo_zori_rc rezozeve_lockRemove(void) {
  rezozeveConfiguration* c;
  vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
  if (rc != VUZO_ZORI_RC_OK) return rc;
  int err = 0;
  // Our own lock is removed only while the name still refers to it: after a
  // forced removal the name may belong to another updater.
  if (gLockFd < 0 || same_file(gLockFd, c->pLockFile)) {
    if (unlink(c->pLockFile) != 0) err = errno;
  }
  if (gLockFd >= 0) {
    unlock_and_close(gLockFd);
    gLockFd = -1;
  }
  if (err != 0) {
    rezozeve_trace(REZOZEVE_TRCERR, "Unable to remove lock file \"%s\"; error code %d", c->pLockFile, err);
    return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
  }
  return VUZO_ZORI_RC_OK;
}

// ------------------------------------------------------------- forced removal

VUzoZORiRemoveLockAPI* VUzoZORiRemoveLockAPIGet(void) {
  rezozeve_clearMemoryFlags();
  auto* p = reinterpret_cast<VUzoZORiRemoveLockAPI*>(ZORI_ALLOC_RAW(sizeof(VUzoZORiRemoveLockAPI)));
  if (p) p->out_pProcessingInfo = nullptr;
  return p;
}

void VUzoZORiRemoveLock(VUzoZORiRemoveLockAPI* pAPI) {
  // The update lock and its file are given up by hand: a cancel acts
  // nowhere in the call, its lock waits included.
  const System::UX::CancelHold hold(System::UX::CancelHold::WAITS_TOO);
  static const char kName[] = "VUzoZORiRemoveLock";
  rezozeve_APIFunctionEntry(kName);
  vuzo_zori_rc rc = rezozeve_lockSet();
  if (rc == VUZO_ZORI_RC_OK) {
    rezozeve_trace(REZOZEVE_TRCERR,
                   "The secure storage is currently not locked, therefore the operation for "
                   "forced removal of the lock has no effect");
    (void)rezozeve_lockRemove();
    rc = VUZO_ZORI_RC_VAULTADM_USAGE;
  } else if (rc == VUZO_ZORI_RC_CONCURRENT_UPDATE) {
    rc = rezozeve_lockRemove();
  }
  rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

void VUzoZORiRemoveLockAPIRelease(VUzoZORiRemoveLockAPI* pAPI) {
  if (!pAPI) return;
  rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
  ZORI_FREE(pAPI);
}
