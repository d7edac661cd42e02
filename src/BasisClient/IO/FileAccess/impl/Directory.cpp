// FileAccess directories: create, remove (recursively through directory
// descriptors), iterate, and the path string functions.
#include "BasisClient/IO/FileAccess/Directory.hpp"

#include <fcntl.h>

#include <cstring>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/System/UX.hpp"
#include "duz/ext/once_value"
#include "duz/ostream"

namespace FileAccess {

namespace {

// Any nonzero return maps to the current system error, so this must run straight after the call
// whose failure it reports, before anything else can change that error.
SysRC resultOf(int rc) { return rc == 0 ? Diagnose::SYSRC_OK : Diagnose::getSystemError(); }

// A null text counts as length 0. The scan stops at PATH_MAX_LENGTH, so a longer text also reports
// PATH_MAX_LENGTH, which is why tooLong looks one byte further.
size_t pathLength(const char* path) { return path == nullptr ? 0 : ::strnlen(path, PATH_MAX_LENGTH); }

// The path must not be null. Scanning one byte past the limit separates "exactly at the limit"
// from "over it": with a limit of 4, "abcd" gives 4 and passes, while "abcde" gives 5 and is
// refused.
bool tooLong(const char* path) { return ::strnlen(path, PATH_MAX_LENGTH + 1) > PATH_MAX_LENGTH; }

// The length of a text argument of the path functions; a text longer than
// PATH_MAX_LENGTH is refused rather than cut.
bool measure(const char* path, size_t& length) {
  // A null text passes with length 0, so callers still get a null pointer to handle.
  length = pathLength(path);
  return path == nullptr || !tooLong(path);
}

// Throws an AssertError with the generic file error code and attaches message as a named argument;
// control never comes back.
[[noreturn]] void failAssert(const char* file, int line, const char* condition, const char* message) {
  duz::tThrow(Diagnose::AssertError(file, line, FileAccess::ERR_FILE_GENERIC_ERROR, condition, nullptr)
              << duz::message_argument<const char*>("message", message, false));
}

// Writes a text that may be null: null sets the stream's badbit.
void writeText(duz::ostream& os, const char* text, size_t length) {
  // Writing nothing and setting badbit lets callers detect a null text through the stream state
  // alone, the same way they detect one that did not fit.
  if (text == nullptr) {
    os.setstate(duz::ios_base::badbit);
    return;
  }
  os.write(text, static_cast<duz::streamsize>(length));
}

// Moves the text of a 512-character buffer stream into a string, or empties
// the string when the text did not fit or a write failed.
void takeText(duz::buffer_stream<512>& text, duz::string& result) {
  // On failure, errno is set after the string is emptied, so the caller sees ENAMETOOLONG even
  // when the erase changed errno.
  if (text.getStream().bad()) {
    result.erase();
    errno = ENAMETOOLONG;
    return;
  }
  result.assign(text.c_str(), text.size());
}

// The tree below the directory dirFd/name, then the directory itself.
// Never follows a link: a directory is opened with O_NOFOLLOW, so an entry
// swapped for a link between the type check and the open is refused.
SysRC removeTree(int dirFd, const char* name) {
  // A link at name fails the open with ELOOP, which is reported as ENOTDIR; a link is never walked
  // into.
  const int fd =
      System::UX::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Diagnose::getSystemError() == ELOOP ? ENOTDIR : Diagnose::getSystemError();
  // On success the directory stream owns fd and closedir closes it; on failure fd is still ours,
  // hence the explicit close.
  DIR* dir = System::UX::fdopendir(fd);
  if (dir == nullptr) {
    const SysRC rc = Diagnose::getSystemError();
    System::UX::close(fd);
    return rc;
  }
  // Failures to remove children are not collected; they surface only as the failure of the final
  // removal of this directory, since it is then not empty.
  while (struct dirent64* entry = System::UX::readdir(dir)) {
    const char* child = entry->d_name;
    if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      System::UX::statt st;
      // When the file system gives no type, lstat-style checking makes a link to a directory count
      // as a non-directory, so it is unlinked rather than descended.
      isDir = System::UX::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir)
      removeTree(fd, child);
    else
      System::UX::unlinkat(fd, child, 0);
  }
  // The descriptor is closed before the directory itself is removed through its parent.
  System::UX::closedir(dir);
  return resultOf(System::UX::unlinkat(dirFd, name, AT_REMOVEDIR));
}

}  // namespace

bool directoryExists(const char* name) {
  System::UX::statt st;
  // stat follows links, so a link that leads to a directory also counts as existing.
  return System::UX::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The effective permissions are 0771 reduced by the process umask.
SysRC directoryCreate(const char* name) { return resultOf(System::UX::mkdir(name, 0771)); }

SysRC directoryRemove(const char* name) { return resultOf(System::UX::rmdir(name)); }

SysRC directoryRemoveRecursively(const char* name) {
  // The descriptors of the walk are held outside RAII.
  const System::UX::CancelHold hold;
  if (name == nullptr) return EINVAL;
  if (tooLong(name)) return ENAMETOOLONG;
  // A link to a directory passes this check but is then refused by removeTree with ENOTDIR.
  if (!directoryExists(name)) return Diagnose::SYSRC_PATH_NOT_FOUND;
  // The last name is opened relative to its parent: the kernel follows a
  // link that is the last name whenever a "/" or "/." comes after it, and
  // O_NOFOLLOW alone would not stop it then.
  char parent[PATH_MAX_LENGTH + 1];
  // Trailing slashes are dropped but one character always stays. For example, "/a/b//" becomes
  // "/a/b", the last slash is at 2, so the leaf is "b" and the parent is "/a".
  size_t length = ::strnlen(name, PATH_MAX_LENGTH);
  while (length > 1 && name[length - 1] == '/') --length;
  const char* slash = static_cast<const char*>(::memrchr(name, '/', length));
  const size_t leafAt = slash == nullptr ? 0 : size_t(slash - name) + 1;
  char leaf[PATH_MAX_LENGTH + 1];
  std::memcpy(leaf, name + leafAt, length - leafAt);
  leaf[length - leafAt] = '\0';
  if (leaf[0] == '\0') return EBUSY;  // the root, as rmdir says
  if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) return EINVAL;
  // A bare name such as "b" gets the parent "."; a name directly below the root, such as "/b",
  // gets the parent "/".
  if (slash == nullptr) {
    std::strcpy(parent, ".");
  } else {
    const size_t parentLength = slash == name ? 1 : size_t(slash - name);
    std::memcpy(parent, name, parentLength);
    parent[parentLength] = '\0';
  }
  // Only the parent path is resolved through links; the leaf is handled without following by
  // removeTree.
  const int parentFd = System::UX::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return Diagnose::getSystemError();
  const SysRC rc = removeTree(parentFd, leaf);
  System::UX::close(parentFd);
  return rc;
}

SysRC pathCreate(const char* path) {
  if (path == nullptr) return EINVAL;
  if (tooLong(path)) return ENAMETOOLONG;
  // The buffer holds two extra bytes: one for a '/' that may be appended and one for the
  // terminator.
  char buffer[PATH_MAX_LENGTH + 2];
  size_t length = ::strnlen(path, PATH_MAX_LENGTH);
  std::memcpy(buffer, path, length);
  // A final '/' guarantees the last component is also visited. For example, "a/b" becomes "a/b/",
  // and the loop creates "a", then "a/b".
  if (length == 0 || buffer[length - 1] != '/') buffer[length++] = '/';
  buffer[length] = '\0';
  bool created = false;
  // Starting at index 1 skips the leading '/' of an absolute path, so the root is never tested. An
  // empty path gives just "/" and ends with SYSRC_ALREADY_EXISTS.
  for (size_t i = 1; i < length; ++i) {
    if (buffer[i] != '/') continue;
    buffer[i] = '\0';
    // A prefix that exists but is not a directory fails mkdir, and that error ends the walk.
    if (!directoryExists(buffer)) {
      const SysRC rc = directoryCreate(buffer);
      if (rc != Diagnose::SYSRC_OK) return rc;
      created = true;
    }
    buffer[i] = '/';
  }
  // SYSRC_ALREADY_EXISTS means every component was already present; SYSRC_OK means at least one
  // was made.
  return created ? Diagnose::SYSRC_OK : Diagnose::SYSRC_ALREADY_EXISTS;
}

bool getCurrentDirectory(char* buffer, size_t size) {
  return System::UX::getcwd(buffer, size) != nullptr;
}

bool getCurrentDirectory(duz::string& directory) {
  char buffer[PATH_MAX_LENGTH];
  // On failure the string is emptied, so the caller never keeps an earlier directory.
  if (!getCurrentDirectory(buffer, sizeof buffer)) {
    directory.erase();
    return false;
  }
  directory.assign(buffer);
  return true;
}

// ---- DirectoryEntry ---------------------------------------------------------

DirectoryEntry::DirectoryEntry() : m_DirHandle(INVALID_DIR_HANDLE) {
  // The zeroed record makes a default entry compare equal to any other invalid entry.
  std::memset(&m_DirEntry, 0, sizeof m_DirEntry);
}

DirectoryEntry::DirectoryEntry(const char* path) : DirectoryEntry() {
  const size_t length = pathLength(path);
  writeText(m_Path, path, length);
  // The '/' added here lets getFullName join the path and an entry name directly. A null path
  // leaves badbit set, so findFirst opens nothing.
  if (length != 0 && path[length - 1] != '/') m_Path << '/';
  findFirst();
  while (isValid() && (std::strcmp(m_DirEntry.d_name, ".") == 0 ||
                       std::strcmp(m_DirEntry.d_name, "..") == 0))
    findNext();
}

// Takes a non-const source because it moves rather than copies: the source loses its handle and
// becomes invalid.
DirectoryEntry::DirectoryEntry(DirectoryEntry& other) : DirectoryEntry() { *this = other; }

DirectoryEntry& DirectoryEntry::operator=(DirectoryEntry& other) {
  if (this == &other) return *this;
  // A handle shared with other is not closed, because ownership is handed over just below.
  if (m_DirHandle != INVALID_DIR_HANDLE && m_DirHandle != other.m_DirHandle)
    System::UX::closedir(m_DirHandle);
  m_Path.clear();
  // Resetting the stream state first keeps an earlier overflow from blocking the new text.
  m_Path.getStream().clear();
  m_Path << other.m_Path.c_str();
  m_FullName.clear();
  m_FullName.getStream().clear();
  m_FullName << other.m_FullName.c_str();
  m_DirHandle = other.m_DirHandle;
  m_DirEntry = other.m_DirEntry;
  other.m_DirHandle = INVALID_DIR_HANDLE;
  other.m_Path.clear();
  other.m_FullName.clear();
  return *this;
}

DirectoryEntry::~DirectoryEntry() {
  if (m_DirHandle != INVALID_DIR_HANDLE) System::UX::closedir(m_DirHandle);
}

void DirectoryEntry::findFirst() {
  // A path that did not fit (or was null) opens nothing.
  if (m_Path.getStream().bad()) {
    reset();
    errno = ENAMETOOLONG;
    return;
  }
  m_DirHandle = System::UX::opendir(m_Path.c_str());
  // Both a failed open and an empty read end as an invalid entry, which compares equal to
  // DirectoryIterator::end().
  if (m_DirHandle == INVALID_DIR_HANDLE || !readRecord()) reset();
}

void DirectoryEntry::findNext() {
  assertValid("Invalid file descriptor");
  // Dropping the cached full name makes getFullName rebuild it for the new record.
  m_FullName.clear();
  m_FullName.getStream().clear();
  if (!readRecord()) reset();
}

bool DirectoryEntry::readRecord() {
  DIR_ENTRY* result = nullptr;
  // Returns false both on error and at the end of the directory, where readdir_r returns 0 with a
  // null result.
  return System::UX::readdir_r(m_DirHandle, &m_DirEntry, &result) == 0 && result != nullptr;
}

void DirectoryEntry::reset() {
  m_Path.clear();
  m_FullName.clear();
  if (m_DirHandle != INVALID_DIR_HANDLE) System::UX::closedir(m_DirHandle);
  m_DirHandle = INVALID_DIR_HANDLE;
}

void DirectoryEntry::assertValid(const char* message) const {
  if (m_DirHandle == INVALID_DIR_HANDLE)
    failAssert(__FILE__, __LINE__, "INVALID_DIR_HANDLE != m_DirHandle", message);
}

const char* DirectoryEntry::getName() const {
  assertValid("Invalid directory handle!");
  return m_DirEntry.d_name;
}

const char* DirectoryEntry::getFullName() {
  assertValid("Invalid directory handle!");
  // The full name is built once per record: path "/tmp/" plus name "x" gives "/tmp/x".
  if (m_FullName.empty()) m_FullName << m_Path.c_str() << static_cast<const char*>(m_DirEntry.d_name);
  if (m_FullName.getStream().bad()) {
    errno = ENAMETOOLONG;
    // A full name that did not fit is returned as an empty text with ENAMETOOLONG in errno.
    return "";
  }
  return m_FullName.c_str();
}

bool DirectoryEntry::statFullName(bool follow, mode_t& mode) {
  const char* name = getFullName();
  if (*name == '\0') return false;
  System::UX::statt st;
  const int rc = follow ? System::UX::stat(name, &st) : System::UX::lstat(name, &st);
  // mode means something only when this returns true.
  mode = st.st_mode;
  return rc == 0;
}

bool DirectoryEntry::isDirectory() {
  assertValid("Invalid directory handle!");
  // With a reported type, a link is never a directory. With DT_UNKNOWN the fallback follows links,
  // so a link to a directory counts as one.
  if (m_DirEntry.d_type != DT_UNKNOWN) return m_DirEntry.d_type == DT_DIR;
  mode_t mode;
  return statFullName(true, mode) && S_ISDIR(mode);
}

bool DirectoryEntry::isRegularFile() {
  assertValid("Invalid directory handle!");
  if (m_DirEntry.d_type != DT_UNKNOWN) return m_DirEntry.d_type == DT_REG;
  mode_t mode;
  return statFullName(true, mode) && S_ISREG(mode);
}

bool DirectoryEntry::isLink() {
  assertValid("Invalid directory handle!");
  if (m_DirEntry.d_type != DT_UNKNOWN) return m_DirEntry.d_type == DT_LNK;
  mode_t mode;
  // lstat is needed here, because stat would describe the link's target.
  return statFullName(false, mode) && S_ISLNK(mode);
}

bool DirectoryEntry::operator==(const DirectoryEntry& other) const {
  // Two invalid entries are equal, which is how an iterator reaches end(). Valid entries must
  // share the handle and have a byte-identical record.
  if (m_DirHandle == INVALID_DIR_HANDLE || other.m_DirHandle == INVALID_DIR_HANDLE)
    return m_DirHandle == other.m_DirHandle;
  return m_DirHandle == other.m_DirHandle &&
         std::memcmp(&m_DirEntry, &other.m_DirEntry, sizeof m_DirEntry) == 0;
}

void DirectoryEntry::getName(duz::string& name) const { name.assign(getName()); }

void DirectoryEntry::getFullName(duz::string& name) { name.assign(getFullName()); }

// ---- DirectoryIterator --------------------------------------------------------

DirectoryIterator::DirectoryIterator(const char* path) : m_DirEntry(path) {}

DirectoryIterator::DirectoryIterator(const duz::string& path) : m_DirEntry(path.c_str()) {}

DirectoryEntry& DirectoryIterator::operator++() {
  // findNext asserts on an invalid entry, so incrementing the end iterator throws.
  do {
    m_DirEntry.findNext();
  } while (m_DirEntry.isValid() && (std::strcmp(m_DirEntry.m_DirEntry.d_name, ".") == 0 ||
                                    std::strcmp(m_DirEntry.m_DirEntry.d_name, "..") == 0));
  return m_DirEntry;
}

void DirectoryIterator::makeEnd(void* room) { ::new (room) DirectoryIterator(); }

// makeEnd builds the iterator in the room once_object hands it; each call returns that same
// object.
DirectoryIterator& DirectoryIterator::end() { return duz::once_object<DirectoryIterator, &makeEnd>(); }

// ---- Paths ----------------------------------------------------------------------

bool isAbsolute(const char* path, size_t length) {
  // Only a leading '/' makes a path absolute; an empty or null path is relative.
  return length != 0 && path != nullptr && path[0] == '/';
}
bool isAbsolute(const char* path) { return isAbsolute(path, pathLength(path)); }
bool isAbsolute(const duz::string& path) { return isAbsolute(path.c_str(), path.size()); }

bool hasPathSeparators(const char* path) {
  return path != nullptr && std::strchr(path, '/') != nullptr;
}

bool equalPath(const duz::string& a, const duz::string& b) {
  size_t la = a.size(), lb = b.size();
  // Only one trailing '/' is ignored: "a/" equals "a", but "a//" does not, and "/" equals "".
  if (la != 0 && a.c_str()[la - 1] == '/') --la;
  if (lb != 0 && b.c_str()[lb - 1] == '/') --lb;
  return la == lb && std::memcmp(a.c_str(), b.c_str(), la) == 0;
}

void joinPath(const char* parent, size_t parentLen, const char* subPath, size_t subPathLen,
              duz::ostream& result) {
  // With both parts given, an absolute subPath throws. "a" and "b" give "a/b", and "a/" and "b"
  // also give "a/b". When one part is empty, the other is written unchanged.
  if (parentLen != 0 && subPathLen != 0) {
    if (!isRelative(subPath, subPathLen))
      failAssert(__FILE__, __LINE__, "isRelative(subPath, subPathLen)", "Invalid subpath");
    writeText(result, parent, parentLen);
    if (parent != nullptr && parent[parentLen - 1] != '/') result << '/';
    writeText(result, subPath, subPathLen);
  } else if (parentLen != 0) {
    writeText(result, parent, parentLen);
  } else {
    writeText(result, subPath, subPathLen);
  }
}

void joinPath(const char* parent, const char* subPath, duz::ostream& result) {
  size_t parentLen, subPathLen;
  // If either text is too long, nothing is written and only badbit reports it.
  if (!measure(parent, parentLen) || !measure(subPath, subPathLen))
    return result.setstate(duz::ios_base::badbit);
  joinPath(parent, parentLen, subPath, subPathLen, result);
}
void joinPath(const char* parent, const duz::string& subPath, duz::ostream& result) {
  size_t parentLen;
  if (!measure(parent, parentLen)) return result.setstate(duz::ios_base::badbit);
  joinPath(parent, parentLen, subPath.c_str(), subPath.size(), result);
}
void joinPath(const duz::string& parent, const char* subPath, duz::ostream& result) {
  size_t subPathLen;
  if (!measure(subPath, subPathLen)) return result.setstate(duz::ios_base::badbit);
  joinPath(parent.c_str(), parent.size(), subPath, subPathLen, result);
}
void joinPath(const duz::string& parent, const duz::string& subPath, duz::ostream& result) {
  joinPath(parent.c_str(), parent.size(), subPath.c_str(), subPath.size(), result);
}

void joinPath(const char* parent, const char* subPath, size_t subPathLen, duz::string& result) {
  // Results are limited to the 512-character buffer; a longer join empties result and sets
  // ENAMETOOLONG through takeText.
  duz::buffer_stream<512> text;
  size_t parentLen;
  if (!measure(parent, parentLen))
    text.getStream().setstate(duz::ios_base::badbit);
  else
    joinPath(parent, parentLen, subPath, subPathLen, text);
  takeText(text, result);
}
void joinPath(const char* parent, const char* subPath, duz::string& result) {
  size_t subPathLen;
  if (!measure(subPath, subPathLen)) {
    result.erase();
    errno = ENAMETOOLONG;
    return;
  }
  joinPath(parent, subPath, subPathLen, result);
}
void joinPath(const char* parent, const duz::string& subPath, duz::string& result) {
  joinPath(parent, subPath.c_str(), subPath.size(), result);
}
void joinPath(const duz::string& parent, const char* subPath, duz::string& result) {
  duz::buffer_stream<512> text;
  joinPath(parent, subPath, text.getStream());
  takeText(text, result);
}
void joinPath(const duz::string& parent, const duz::string& subPath, duz::string& result) {
  duz::buffer_stream<512> text;
  joinPath(parent, subPath, text.getStream());
  takeText(text, result);
}

void splitPath(const char* fullPath, size_t length, duz::ostream& directory, duz::ostream& name) {
  // Both output streams start with their state flags reset, so an earlier failure does not hide
  // this split.
  directory.clear();
  name.clear();
  if (fullPath == nullptr) length = 0;
  // Trailing separators are dropped one by one; a lone "/" is the root.
  while (length > 1 && fullPath[length - 1] == '/') --length;
  if (length == 0) return;
  if (length == 1 && fullPath[0] == '/') {
    directory << '/';
    return;
  }
  const char* last = static_cast<const char*>(::memrchr(fullPath, '/', length));
  if (last == nullptr) {
    name.write(fullPath, static_cast<duz::streamsize>(length));
    return;
  }
  if (last == fullPath)
    directory << '/';
  else
    directory.write(fullPath, last - fullPath);
  name.write(last + 1, static_cast<duz::streamsize>(length - size_t(last + 1 - fullPath)));
}

void splitPath(const char* fullPath, duz::ostream& directory, duz::ostream& name) {
  size_t length;
  if (!measure(fullPath, length)) {
    // clear(badbit) replaces any earlier state with badbit alone, and nothing is written to either
    // stream.
    directory.clear(duz::ios_base::badbit);
    name.clear(duz::ios_base::badbit);
    return;
  }
  splitPath(fullPath, length, directory, name);
}

void splitPath(const char* fullPath, duz::string& directory, duz::string& name) {
  duz::buffer_stream<512> dir, base;
  splitPath(fullPath, dir.getStream(), base.getStream());
  // A failure in either part empties both results, so a caller never gets half a split.
  if (dir.getStream().bad() || base.getStream().bad()) {
    directory.erase();
    name.erase();
    errno = ENAMETOOLONG;
    return;
  }
  directory.assign(dir.c_str(), dir.size());
  name.assign(base.c_str(), base.size());
}

}  // namespace FileAccess
