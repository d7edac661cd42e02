#include "Interfaces/tools/ConsoleHistory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/ostream"
#include "duz/std_streambuf"

namespace VELDRA {

const char ConsoleHistory::PLACEHOLDER_LINE[LINE_LENGTH + 1] =
    "1970-01-01 00:00:00.000000 -------------------- ---------- "
    "------------------------------------------------------------\n";
static_assert(sizeof(ConsoleHistory::PLACEHOLDER_LINE) == ConsoleHistory::LINE_LENGTH + 1,
              "placeholder is one line");

namespace {

// Bytes compared to find the oldest line: the time stamp and its blank.
const size_t kSortKey = 27;

// Writes all of [data, data + size) at offset; false on failure.
bool writeAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

// Reads up to size bytes at offset; the count read.
size_t readAt(int fd, char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// The entry as one line of exactly 120 bytes: fields at their widths, cut or
// padded to 119 characters, then the newline, so a line never loses its end.
void formatLine(char (&line)[ConsoleHistory::LINE_LENGTH], const char* timestamp, int32_t pid,
                const char* user, const char* action) {
  char pidText[16] = "";
  if (pid != 0) snprintf(pidText, sizeof(pidText), "%d", int(pid));
  char text[ConsoleHistory::LINE_LENGTH];
  int n = snprintf(text, sizeof(text), "%s %*s %*s %-*s", timestamp, int(ConsoleHistory::USER_WIDTH),
                   user, int(ConsoleHistory::PID_WIDTH), pidText, int(ConsoleHistory::COMMAND_WIDTH),
                   action);
  size_t length = n < 0 ? 0 : size_t(n);
  if (length > ConsoleHistory::LINE_LENGTH - 1) length = ConsoleHistory::LINE_LENGTH - 1;
  memcpy(line, text, length);
  memset(line + length, ' ', ConsoleHistory::LINE_LENGTH - 1 - length);
  line[ConsoleHistory::LINE_LENGTH - 1] = '\n';
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ConsoleHistory::ConsoleHistory()
    : m_component(clientlib_allocator()),
      m_user(clientlib_allocator()),
      m_hostname(clientlib_allocator()),
      m_file(clientlib_allocator()),
      m_profilepath_opened(false) {}

ConsoleHistory::~ConsoleHistory() { undoPrepare(); }

void ConsoleHistory::undoPrepare() {
  if (!m_profilepath_opened) return;
  m_profilepath_opened = false;
  SecureStore::UserProfile::closeUserProfilePath(m_user, m_hostname, false);
}

void ConsoleHistory::prepare(const char* component, const char* hostname, const char* username,
                             Prepare_mode mode) {
  undoPrepare();
  m_component.clear();
  m_component += component != nullptr ? component : "";
  m_hostname.clear();
  m_hostname += hostname != nullptr ? hostname : "";
  m_user.clear();
  m_user += username != nullptr ? username : "";
  if (username != nullptr) {
    SecureStore::UserProfile::openUserProfilePath(m_file, m_user, m_hostname, false);
    m_profilepath_opened = true;
  } else {
    SecureStore::UserProfile::getUserProfilePath(m_file, m_hostname, false, false);
  }
  m_file += "/";
  m_file += m_component;
  m_file += ".his";
  if (mode == PREPARE_RECREATE)
    createInitialHistoryFile(false);
  else if (mode == PREPARE_CREATE_IF_NEEDED && !isHistoryFileValid())
    createInitialHistoryFile(true);
}

bool ConsoleHistory::isHistoryFileValid() {
  FileDescriptor fd(open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && st.st_size == FILE_SIZE;
}

namespace {

bool sameFile(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file at path with its lock held: the flock of the file that
// still bears the name, not of one replaced meanwhile; -1 with errno when
// there is none. The temporary file a new history is built in is made when
// missing and emptied: whoever holds its flock alone builds in it, and one
// left by a killed console is simply reused. A temporary name that is not a
// file of its own (a link, or a second name of a placed file) is removed
// first: building in it would change the history itself.
int openLocked(const char* path, bool temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = temporary ? open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                             : open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      if (temporary && errno == ELOOP && unlink(path) == 0) continue;
      return -1;
    }
    struct stat st;
    if (temporary && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
      close(fd);
      if (unlink(path) == 0) continue;
      return -1;
    }
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    const bool named = rc == 0 && sameFile(fd, path);
    if (named && (!temporary || ftruncate(fd, 0) == 0)) return fd;
    const int e = errno;
    close(fd);
    if (rc != 0 || named) {
      errno = e;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

// Writes the placeholder content into fd and flushes it.
bool writePlaceholders(int fd) {
  char content[ConsoleHistory::FILE_SIZE];
  for (int i = 0; i < ConsoleHistory::LINE_COUNT; ++i)
    memcpy(content + i * ConsoleHistory::LINE_LENGTH, ConsoleHistory::PLACEHOLDER_LINE,
           ConsoleHistory::LINE_LENGTH);
  return writeAllAt(fd, content, sizeof(content), 0) && fdatasync(fd) == 0;
}

}  // namespace

void ConsoleHistory::createInitialHistoryFile(bool onlyIfInvalid) {
  // The new file is built complete under a temporary name and then put in
  // place, so a console killed meanwhile never leaves a short history.
  // A file of another size is replaced by rename while its lock is held
  // (consoles waiting to record then find the new file).
  duz::string temporary(m_file, clientlib_allocator());
  temporary += ".tmp";
  for (int attempt = 0; attempt < 10; ++attempt) {
    FileDescriptor current(openLocked(m_file.c_str(), false));
    if (current.get() < 0 && errno != ENOENT) break;
    struct stat st;
    if (current.get() >= 0 && onlyIfInvalid && fstat(current.get(), &st) == 0 && st.st_size == FILE_SIZE) break;
    FileDescriptor building(openLocked(temporary.c_str(), true));
    if (building.get() < 0) break;
    if (!writePlaceholders(building.get())) {
      unlink(temporary.c_str());  // ours while its lock is held
      break;
    }
    if (current.get() >= 0) {
      if (rename(temporary.c_str(), m_file.c_str()) != 0) unlink(temporary.c_str());
      break;
    }
    // Moved into place only while the name is free: a console that was
    // first keeps its file (and may have recorded in it already).
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, m_file.c_str(), RENAME_NOREPLACE) == 0) break;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      // A file system without that rename: link, which fails the same way.
      error = link(temporary.c_str(), m_file.c_str()) == 0 ? 0 : errno;
    }
    unlink(temporary.c_str());  // ours while its lock is held
    if (error != EEXIST) break;
  }
  validateAndAdjustPermissions();
}

void ConsoleHistory::validateAndAdjustPermissions() {
  struct stat st;
  memset(&st, 0, sizeof(st));
  if (stat(m_file.c_str(), &st) != 0) sendSysErrMsgToStdErr();
  if ((st.st_mode & 07777) == 0600) return;
  if (chmod(m_file.c_str(), 0600) != 0) sendSysErrMsgToStdErr();
}

void ConsoleHistory::sendSysErrMsgToStdErr() {
  int rc = errno;
  char text[256];
  const char* message = rc == 0 ? "[no error]" : strerror_r(rc, text, sizeof(text));
  duz::getStandardError() << message << duz::endl;
}

void ConsoleHistory::logAction(const char* timestamp, int32_t pid, const char* user, const char* action) {
  // Selection and write under one lock, so two consoles take two lines.
  FileDescriptor fd(openLocked(m_file.c_str(), false));
  if (fd.get() < 0) return;
  char content[FILE_SIZE];
  const size_t needed = (LINE_COUNT - 1) * LINE_LENGTH + kSortKey;
  if (readAt(fd.get(), content, sizeof(content), 0) < needed) return;
  char minimum[kSortKey];
  memset(minimum, 'X', sizeof(minimum));
  size_t chosen = 0;
  for (size_t offset = 0; offset < size_t(FILE_SIZE); offset += LINE_LENGTH) {
    if (memcmp(content + offset, minimum, kSortKey) < 0) {
      memcpy(minimum, content + offset, kSortKey);
      chosen = offset;
    }
  }
  char line[LINE_LENGTH];
  formatLine(line, timestamp, pid, user != nullptr ? user : "", action);
  writeAllAt(fd.get(), line, sizeof(line), off_t(chosen));
}

VELDRA_Retcode ConsoleHistory::getHistory(char* target, int32_t size, int32_t& entries) {
  entries = 0;
  FileDescriptor fd(open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return VELDRA_NOT_OK;
  int32_t n = size < 0 ? 0 : size / LINE_LENGTH;
  if (n > LINE_COUNT) n = LINE_COUNT;
  const size_t bytes = size_t(n) * LINE_LENGTH;
  if (readAt(fd.get(), target, bytes, 0) != bytes) return VELDRA_NOT_OK;
  entries = n;
  return VELDRA_OK;
}

}  // namespace VELDRA
