// FileAccess, second half: directories, iteration over one directory's
// entries, and string functions for '/'-separated paths.
//
// Nothing here throws. Results are SysRC values (SimpleFile.hpp), flags or
// sentinels; misuse that only a programming error can cause (an end
// iterator dereferenced, an absolute sub-path joined) is the runtime's fatal
// assertion with ERR_FILE_GENERIC_ERROR. Paths handled here hold at most
// PATH_MAX_LENGTH characters, and what goes through a 512-character buffer
// at most 511: a longer one is an error (ENAMETOOLONG), never cut.
#ifndef BASISCLIENT_IO_FILEACCESS_DIRECTORY_HPP
#define BASISCLIENT_IO_FILEACCESS_DIRECTORY_HPP

#include <dirent.h>

#include <cstddef>

#include "BasisClient/IO/FileAccess/SimpleFile.hpp"
#include "duz/ext/buffer_stream"
#include "duz/string"

namespace FileAccess {

enum { PATH_MAX_LENGTH = 512 };

typedef DIR* DIR_HANDLE;
#define INVALID_DIR_HANDLE (static_cast<DIR*>(nullptr))
typedef struct dirent64 DIR_ENTRY;

// stat succeeds and names a directory (links followed).
bool directoryExists(const char* name);
// mkdir with mode 0771 (less the creation mask).
SysRC directoryCreate(const char* name);
// rmdir.
SysRC directoryRemove(const char* name);
// Removes the directory with everything below it. The walk goes through
// directory descriptors (openat, unlinkat) and never follows a symbolic
// link: a link inside the tree is removed itself, and a name that is a link
// is not walked (ENOTDIR), however it is spelt ("link", "link/"): the last
// name is opened relative to its parent. A last name "." or ".." is refused
// (EINVAL) and so is the root (EBUSY), before anything is removed. Errors
// below the top are not examined; the
// result is that of removing the directory itself, so a leftover entry
// shows as its failure. SYSRC_PATH_NOT_FOUND when the directory is
// missing; ENAMETOOLONG for a name longer than PATH_MAX_LENGTH. Acts on no
// cancel (pthread_cancel) while it runs.
SysRC directoryRemoveRecursively(const char* name);
// Creates every missing directory of path. SYSRC_OK when at least one was
// created, SYSRC_ALREADY_EXISTS when none was (also for the empty path);
// the first failure otherwise (EEXIST for a component that is a file);
// ENAMETOOLONG for a path longer than PATH_MAX_LENGTH.
SysRC pathCreate(const char* path);
// getcwd into the buffer; false on failure.
bool getCurrentDirectory(char* buffer, size_t size);
// The current directory (at most 511 characters); false, and the string
// emptied, when it cannot be had.
bool getCurrentDirectory(duz::string& directory);

class DirectoryIterator;

// The current entry of a directory listing; made only by DirectoryIterator.
// The entry owns the directory stream and closes it at the end of the
// listing, on transfer to another entry, or when destroyed.
class DirectoryEntry {
 public:
  ~DirectoryEntry();
  DirectoryEntry(const DirectoryEntry&) = delete;

  // Holds a directory stream: not an end position.
  bool isValid() const { return m_DirHandle != INVALID_DIR_HANDLE; }
  // The entry's name. Fatal on an end position (as every query below).
  const char* getName() const;
  // The directory path, a '/' unless it ends in one, and the name; built on
  // the first call for an entry. "" with errno ENAMETOOLONG when it would
  // exceed 511 characters.
  const char* getFullName();
  // The record's type; for DT_UNKNOWN stat (isDirectory, isRegularFile)
  // or lstat (isLink) of the full name, false when that fails.
  bool isDirectory();
  bool isRegularFile();
  bool isLink();
  // Both end positions, or the same stream at a byte-identical record.
  bool operator==(const DirectoryEntry& other) const;
  void getName(duz::string& name) const;
  void getFullName(duz::string& name);

 private:
  friend class DirectoryIterator;
  DirectoryEntry();
  // Opens path and reads up to the first entry other than "." and "..".
  explicit DirectoryEntry(const char* path);
  // Transfer: takes the other entry's texts, stream and record; the other
  // is left an end position.
  DirectoryEntry(DirectoryEntry& other);
  DirectoryEntry& operator=(DirectoryEntry& other);

  void findFirst();
  void findNext();
  void reset();
  bool readRecord();
  void assertValid(const char* message) const;
  bool statFullName(bool follow, mode_t& mode);

  duz::buffer_stream<512> m_Path;
  duz::buffer_stream<512> m_FullName;
  DIR_HANDLE m_DirHandle;
  DIR_ENTRY m_DirEntry;
};

// Input iterator over the entries of one directory other than "." and "..",
// in the order the system lists them. Not for two threads at once.
class DirectoryIterator {
 public:
  // The end position when the directory cannot be opened or is empty.
  explicit DirectoryIterator(const char* path);
  explicit DirectoryIterator(const duz::string& path);
  // Transfer: the other iterator becomes an end position.
  DirectoryIterator(DirectoryIterator& other) : m_DirEntry(other.m_DirEntry) {}
  DirectoryIterator& operator=(DirectoryIterator& other) {
    m_DirEntry = other.m_DirEntry;
    return *this;
  }
  // The next entry; the end position after the last. Fatal at the end.
  DirectoryEntry& operator++();
  DirectoryEntry* operator->() { return &m_DirEntry; }
  bool operator==(const DirectoryIterator& o) const { return m_DirEntry == o.m_DirEntry; }
  bool operator!=(const DirectoryIterator& o) const { return !(m_DirEntry == o.m_DirEntry); }
  // The one process-wide end position, never destroyed.
  static DirectoryIterator& end();

 private:
  DirectoryIterator() {}
  static void makeEnd(void* room);
  DirectoryEntry m_DirEntry;
};

// True when the length is not 0 and the first character is '/'. The text
// forms measure with strnlen up to PATH_MAX_LENGTH; below, a text argument
// longer than that turns the result stream bad (the string forms: empty)
// instead of being cut.
bool isAbsolute(const char* path);
bool isAbsolute(const duz::string& path);
bool isAbsolute(const char* path, size_t length);
inline bool isRelative(const char* path) { return !isAbsolute(path); }
inline bool isRelative(const duz::string& path) { return !isAbsolute(path); }
inline bool isRelative(const char* path, size_t length) { return !isAbsolute(path, length); }
bool hasPathSeparators(const char* path);
// Byte-identical once one trailing '/' is dropped from each.
bool equalPath(const duz::string& a, const duz::string& b);

// Writes parent, a '/' unless parent ends in one, and subPath; only parent
// when subPath is empty; only subPath when parent is empty. A sub-path that
// starts with '/' behind a non-empty parent is a fatal assertion. A null
// text that is written sets the stream's badbit.
void joinPath(const char* parent, size_t parentLen, const char* subPath, size_t subPathLen,
              duz::ostream& result);
void joinPath(const char* parent, const char* subPath, duz::ostream& result);
void joinPath(const char* parent, const duz::string& subPath, duz::ostream& result);
void joinPath(const duz::string& parent, const char* subPath, duz::ostream& result);
void joinPath(const duz::string& parent, const duz::string& subPath, duz::ostream& result);
// The string forms: at most 511 characters; empty, with errno ENAMETOOLONG,
// when the joined path is longer (or a text is null).
void joinPath(const char* parent, const char* subPath, size_t subPathLen, duz::string& result);
void joinPath(const char* parent, const char* subPath, duz::string& result);
void joinPath(const char* parent, const duz::string& subPath, duz::string& result);
void joinPath(const duz::string& parent, const char* subPath, duz::string& result);
void joinPath(const duz::string& parent, const duz::string& subPath, duz::string& result);

// Writes the directory part and the last name of fullPath: trailing '/'
// are dropped, "/" stays the directory of a name at the root ("/x" gives
// "/" and "x"; "/" gives "/" and ""), and a path without '/' is all name.
// Both streams' states are cleared first.
void splitPath(const char* fullPath, size_t length, duz::ostream& directory, duz::ostream& name);
void splitPath(const char* fullPath, duz::ostream& directory, duz::ostream& name);
// At most 511 characters each; both empty, with errno ENAMETOOLONG, when a
// part is longer.
void splitPath(const char* fullPath, duz::string& directory, duz::string& name);

}  // namespace FileAccess

#endif
