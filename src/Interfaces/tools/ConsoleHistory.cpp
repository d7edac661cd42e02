#include "Interfaces/tools/ConsoleHistory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "BasisClient/System/UX.hpp"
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

// Why a line is not recorded after a lock wait of the same command expired.
const char kNotTriedAgain[] = "not tried again: a lock it needs was not given earlier in this command";

// Appends what a file of size bytes is, for a history that must be 12000.
void describeSize(duz::string& text, long long size) {
  char words[80];
  snprintf(words, sizeof(words), "it holds %lld bytes, not %d", size, int(ConsoleHistory::FILE_SIZE));
  text += words;
}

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

}  // namespace

ConsoleHistory::ConsoleHistory()
    : m_component(clientlib_allocator()),
      m_user(clientlib_allocator()),
      m_hostname(clientlib_allocator()),
      m_file(clientlib_allocator()),
      m_profilepath_opened(false),
      m_lock_wait_expired(false),
      m_unmade(clientlib_allocator()) {}

ConsoleHistory::~ConsoleHistory() { undoPrepare(); }

void ConsoleHistory::undoPrepare() {
  if (!m_profilepath_opened) return;
  m_profilepath_opened = false;
  SecureStore::UserProfile::closeUserProfilePath(m_user, m_hostname, false);
}

void ConsoleHistory::prepare(const char* component, const char* hostname, const char* username,
                             Prepare_mode mode) {
  // A cancel acts in the lock waits alone (see FileReplacement.hpp).
  const System::UX::CancelHold hold;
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
  m_unmade.clear();
  if (m_lock_wait_expired) return;  // making the file may wait for a lock
  if (mode == PREPARE_RECREATE)
    createInitialHistoryFile(false);
  else if (mode == PREPARE_CREATE_IF_NEEDED && !isHistoryFileValid())
    createInitialHistoryFile(true);
}

// Non-blocking opens: a FIFO at the name would wait for a writer.
bool ConsoleHistory::isHistoryFileValid() {
  const System::UX::CancelHold hold;
  const System::UX::Descriptor fd(open(m_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && st.st_size == FILE_SIZE;
}

namespace {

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
  // A cancel acts in the lock waits alone (see FileReplacement.hpp).
  const System::UX::CancelHold hold;
  // The new file is built complete under the temporary name "<file>.tmp"
  // and then put in place, so a console killed meanwhile never leaves a
  // short history. A file of another size is replaced while its lock is
  // held (consoles waiting to record then find the new file); a console
  // that made a missing file first keeps it, with what it recorded there.
  FileAccess::FileReplacement file(m_file.c_str(), ".tmp");
  Diagnose::SysRC rc = Diagnose::SYSRC_OK;
  const char* failure = nullptr;
  duz::string written(clientlib_allocator());
  for (int attempt = 0; attempt < 10; ++attempt) {
    rc = file.begin(0600);
    if (rc != Diagnose::SYSRC_OK) {
      failure = file.failure();
      break;
    }
    if (onlyIfInvalid && file.hasCurrent() && file.currentStatus().st_size == FILE_SIZE) break;
    if (!writePlaceholders(file.temporary())) {
      char text[128];
      const char* error = strerror_r(errno, text, sizeof(text));
      written += "cannot write \"";
      written += file.temporaryPath();
      written += "\": ";
      written += error;
      failure = written.c_str();
      break;
    }
    rc = file.commit();
    if (rc != Diagnose::SYSRC_OK && rc != Diagnose::SYSRC_ALREADY_EXISTS) failure = file.failure();
    if (rc != Diagnose::SYSRC_ALREADY_EXISTS) break;
  }
  if (rc == ETIMEDOUT) m_lock_wait_expired = true;
  if (failure == nullptr) {
    validateAndAdjustPermissions();
    return;
  }
  // What stands at the name was not made here (nothing, a link that leads
  // nowhere, a directory, a file of another size): its mode stays as it is.
  const bool missing = describeInvalid(m_unmade);
  m_unmade += missing            ? " and cannot be made: "
              : m_unmade.empty() ? "it cannot be made anew: "
                                 : ", and cannot be made anew: ";
  m_unmade += failure;
}

bool ConsoleHistory::describeInvalid(duz::string& text) const {
  text.clear();
  struct stat st;
  if (stat(m_file.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    text += "the file is missing";
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    text += "it is not a regular file";
  } else if (st.st_size != FILE_SIZE) {
    describeSize(text, static_cast<long long>(st.st_size));
  }
  return false;
}

void ConsoleHistory::validateAndAdjustPermissions() {
  const System::UX::CancelHold hold;
  // Through a descriptor of the file itself: a link at the name is not
  // followed, so no other file's mode is changed.
  const System::UX::Descriptor fd(open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // No file has no mode to force: a history that could not be made is told
  // by the lines that then cannot be recorded, with the reason.
  if (fd.get() < 0 && errno == ENOENT) return;
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    sendSysErrMsgToStdErr("cannot look at the mode of");
    return;
  }
  if ((st.st_mode & 07777) == 0600) return;
  if (fchmod(fd.get(), 0600) != 0) sendSysErrMsgToStdErr("cannot set mode 0600 on");
}

void ConsoleHistory::sendSysErrMsgToStdErr(const char* what) {
  int rc = errno;
  char text[256];
  const char* message = rc == 0 ? "[no error]" : strerror_r(rc, text, sizeof(text));
  duz::getStandardError() << "Warning: " << what << " the history file \"" << m_file.c_str() << "\": " << message
                          << duz::endl;
}

bool ConsoleHistory::logAction(const char* timestamp, int32_t pid, const char* user, const char* action) {
  const System::UX::CancelHold hold;
  duz::string why(clientlib_allocator());
  if (m_lock_wait_expired) {
    // Within one command a lock is waited for once: the first line that
    // could not have it said why.
    why += m_unmade.empty() ? kNotTriedAgain : m_unmade.c_str();
  } else {
    char line[LINE_LENGTH];
    formatLine(line, timestamp, pid, user != nullptr ? user : "", action);
    if (record(line, why)) return true;
  }
  duz::getStandardError() << "Warning: command \"" << action << "\" not recorded in the history file \""
                          << m_file.c_str() << "\": " << why.c_str() << duz::endl;
  return false;
}

bool ConsoleHistory::record(const char (&line)[LINE_LENGTH], duz::string& why) {
  // Selection and write under one lock, so two consoles take two lines.
  FileAccess::LockedFile file;
  const Diagnose::SysRC locked = file.lock(m_file.c_str(), true);
  if (locked != Diagnose::SYSRC_OK) {
    if (locked == ETIMEDOUT) m_lock_wait_expired = true;
    why += locked == Diagnose::SYSRC_PATH_NOT_FOUND && !m_unmade.empty() ? m_unmade.c_str() : file.failure();
    return false;
  }
  // A file of another size is no history: a line written into it would
  // land across the lines of whatever it is.
  if (file.status().st_size != FILE_SIZE) {
    if (m_unmade.empty())
      describeSize(why, static_cast<long long>(file.status().st_size));
    else
      why += m_unmade;
    return false;
  }
  const int fd = file.descriptor();
  char content[FILE_SIZE];
  char text[128];
  errno = 0;
  if (readAt(fd, content, sizeof(content), 0) != sizeof(content)) {
    why += "cannot read it: ";
    why += errno != 0 ? strerror_r(errno, text, sizeof(text)) : "it became shorter";
    return false;
  }
  char minimum[kSortKey];
  memset(minimum, 'X', sizeof(minimum));
  size_t chosen = 0;
  for (size_t offset = 0; offset < size_t(FILE_SIZE); offset += LINE_LENGTH) {
    if (memcmp(content + offset, minimum, kSortKey) < 0) {
      memcpy(minimum, content + offset, kSortKey);
      chosen = offset;
    }
  }
  if (!writeAllAt(fd, line, sizeof(line), off_t(chosen))) {
    why += "cannot write it: ";
    why += strerror_r(errno != 0 ? errno : EIO, text, sizeof(text));
    return false;
  }
  return true;
}

VELDRA_Retcode ConsoleHistory::getHistory(char* target, int32_t size, int32_t& entries) {
  const System::UX::CancelHold hold;
  entries = 0;
  const System::UX::Descriptor fd(open(m_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return VELDRA_NOT_OK;
  int32_t n = size < 0 ? 0 : size / LINE_LENGTH;
  if (n > LINE_COUNT) n = LINE_COUNT;
  const size_t bytes = size_t(n) * LINE_LENGTH;
  if (readAt(fd.get(), target, bytes, 0) != bytes) return VELDRA_NOT_OK;
  entries = n;
  return VELDRA_OK;
}

}  // namespace VELDRA
