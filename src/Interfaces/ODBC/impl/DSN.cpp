#include "Interfaces/ODBC/impl/DSN.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duz/fstream"
#include "duz/istream"
#include "duz/ostream"

namespace ODBC {

namespace {

const char kSystemFileName[] = "/etc/odbc.ini";
const char kUserFileName[] = ".odbc.ini";
const char kTempInfix[] = ".store-";

const char* s_systemFileName = nullptr;       // null: kSystemFileName
DSN::testing::StepHook s_stepHook = nullptr;  // null: none

// The white space of the default locale, whatever locale the process set.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void narrow(const wchar_t* text, duz::string& out) {
  out.clear();
  if (text == nullptr) return;
  for (const wchar_t* p = text; *p != L'\0'; ++p) out.append(1, char(static_cast<uint32_t>(*p) & 0xFFu));
}

// Read back, a text loses white space at its ends.
bool hasWhiteSpaceAtAnEnd(const duz::string& text) {
  return !text.empty() && (isWhiteSpace(text[0]) || isWhiteSpace(text[text.size() - 1]));
}

bool equalsWithoutCase(const duz::string& key, const char* word) { return Basis::strcasecmp(key.c_str(), word) == 0; }

// The steps of a rewrite as the test hook sees them, numbered from 1 within
// each rewrite of the calling thread; the text written so far is in the
// file before the hook runs.
thread_local int t_step = 0;

void progress(duz::ostream* out = nullptr) {
  DSN::testing::StepHook hook = __atomic_load_n(&s_stepHook, __ATOMIC_ACQUIRE);
  if (hook == nullptr) return;
  if (out != nullptr) out->flush();
  hook(++t_step);
}

// The data-source file, open and locked: fd holds the exclusive advisory
// lock of the file that path (symbolic links resolved) names.
class LockedFile {
 public:
  explicit LockedFile(duz::allocator& allocator)
      : fd(-1), created(false), path(allocator), directory(allocator), m_kept(false) {}
  // A file this store made and did not replace goes again; until the lock
  // is given up no other writer can have put a file in its place.
  ~LockedFile() {
    if (fd < 0) return;
    if (created && !m_kept) ::unlink(path.c_str());
    ::close(fd);  // gives up the lock
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens (making an empty file 0600 when there is none) and locks name;
  // waits for another writer's lock. A writer that held the lock may have
  // renamed a new file over the name meanwhile: then the lock is on a file
  // that is no longer there, and the name is opened again.
  bool open(const char* name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      created = false;
      // Non-blocking: a FIFO would wait for a writer before its type is seen.
      int f = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (f < 0 && errno == ENOENT) {
        f = ::open(name, O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        if (f < 0 && errno == EEXIST) continue;
        created = f >= 0;
      }
      if (f < 0) return false;
      if (::fstat(f, &status) != 0 || !S_ISREG(status.st_mode)) {  // a device, FIFO or directory
        ::close(f);
        return false;
      }
      while (::flock(f, LOCK_EX) != 0) {
        if (errno != EINTR) {
          ::close(f);
          return false;
        }
      }
      struct stat named;
      char* resolved = ::realpath(name, nullptr);
      const bool same = resolved != nullptr && ::stat(resolved, &named) == 0 && ::fstat(f, &status) == 0 &&
                        named.st_dev == status.st_dev && named.st_ino == status.st_ino;
      if (same) path.assign(resolved);
      ::free(resolved);
      if (same && S_ISREG(status.st_mode)) {
        fd = f;
        const size_t slash = path.rfind('/');
        directory.assign(path.c_str(), slash == 0 ? 1 : slash);
        return true;
      }
      ::close(f);
      if (same) return false;  // not a regular file
    }
    return false;
  }

  // The name now names the new file.
  void keep() { m_kept = true; }

  int fd;
  bool created;  // made by this store
  struct stat status;
  duz::string path;
  duz::string directory;

 private:
  bool m_kept;
};

// "<path>.store-": the start of every temporary file name of path.
void tempPrefix(const duz::string& path, duz::string& prefix) { prefix.assign(path).append(kTempInfix); }

// Removes the temporary files a stopped writer left beside path. Only the
// holder of the file's lock makes them, so while this writer holds it every
// one there is stale.
void removeStaleTemps(const LockedFile& file) {
  DIR* dir = ::opendir(file.directory.c_str());
  if (dir == nullptr) return;
  const size_t slash = file.path.rfind('/');
  const char* base = file.path.c_str() + slash + 1;
  const size_t baseLength = file.path.size() - slash - 1, infixLength = sizeof kTempInfix - 1;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    if (strncmp(n, base, baseLength) == 0 && strncmp(n + baseLength, kTempInfix, infixLength) == 0 &&
        n[baseLength + infixLength] != '\0')
      ::unlinkat(::dirfd(dir), n, 0);
  }
  ::closedir(dir);
}

// The new file under a temporary name beside the old one; removed again
// unless committed.
class TempFile {
 public:
  explicit TempFile(duz::allocator& allocator) : fd(-1), path(allocator), m_committed(false) {}
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!m_committed && !path.empty()) ::unlink(path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Made with 0666 less the umask, the mode a new file follows.
  bool create(const duz::string& target) {
    static unsigned s_counter = 0;
    char suffix[48];
    for (int attempt = 0; attempt < 100; ++attempt) {
      snprintf(suffix, sizeof suffix, "%ld-%u", long(::getpid()), __atomic_fetch_add(&s_counter, 1u, __ATOMIC_RELAXED));
      tempPrefix(target, path);
      path.append(suffix);
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) return true;
      if (errno != EEXIST) break;
    }
    path.clear();
    return false;
  }
  bool closeFile() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0 || errno == EINTR;
  }
  void commit() { m_committed = true; }

  int fd;
  duz::string path;

 private:
  bool m_committed;
};

void syncDirectory(const duz::string& directory) {
  const int d = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  (void)::fsync(d);  // some file systems cannot; the rename stands all the same
  ::close(d);
}

}  // namespace

// ---- construction and properties --------------------------------------------------------

DSN::DSN(const duz::string& name_, duz::allocator& allocator)
    : name(name_, allocator), location(LOCATION_UNDEFINED), properties(allocator) {}

DSN::DSN(const duz::string& name_, ConfigurationLocation location_, duz::allocator& allocator)
    : name(name_, allocator), location(location_), properties(allocator) {}

DSN::~DSN() {}

void DSN::clear() {
  properties.clear();
  location = LOCATION_UNDEFINED;
}

const char* DSN::getProperty(const char* key) const {
  const duz::string k(key != nullptr ? key : "", properties.get_allocator());
  PropertyMap::const_iterator found = properties.find(k);
  return found == properties.end() ? nullptr : found->second.c_str();
}

void DSN::setProperty(const char* key, const char* value) {
  duz::allocator& allocator = properties.get_allocator();
  const duz::string k(key != nullptr ? key : "", allocator), v(value != nullptr ? value : "", allocator);
  properties.erase(k);
  properties.insert(PropertyMap::value_type(k, v, allocator));
}

void DSN::removeProperty(const char* key) {
  properties.erase(duz::string(key != nullptr ? key : "", properties.get_allocator()));
}

const char* DSN::getProperty(const wchar_t* key) const {
  duz::string k(properties.get_allocator());
  narrow(key, k);
  return getProperty(k.c_str());
}

void DSN::setProperty(const wchar_t* key, const wchar_t* value) {
  duz::allocator& allocator = properties.get_allocator();
  duz::string k(allocator), v(allocator);
  narrow(key, k);
  narrow(value, v);
  properties.erase(k);
  properties.insert(PropertyMap::value_type(k, v, allocator));
}

void DSN::removeProperty(const wchar_t* key) {
  duz::string k(properties.get_allocator());
  narrow(key, k);
  properties.erase(k);
}

// ---- reading ---------------------------------------------------------------------------

bool DSN::getFileName(ConfigurationLocation l, duz::string& fileName) {
  switch (l) {
    case LOCATION_CUSTOM_CONFIG: {
      const char* value = ::getenv("ODBCINI");
      if (value == nullptr) return false;
      fileName.assign(value);
      return true;
    }
    case LOCATION_USER_CONFIG: {
      const char* home = ::getenv("HOME");
      if (home == nullptr || *home == '\0') return false;
      fileName.assign(home);
      if (fileName[fileName.size() - 1] != '/') fileName.append(1, '/');
      fileName.append(kUserFileName);
      return true;
    }
    case LOCATION_SYSTEM_CONFIG: {
      const char* system = __atomic_load_n(&s_systemFileName, __ATOMIC_ACQUIRE);
      fileName.assign(system != nullptr ? system : kSystemFileName);
      return true;
    }
    default:
      return false;
  }
}

void DSN::stripWhiteSpace(duz::string& text) {
  size_t end = text.size();
  while (end > 0 && isWhiteSpace(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && isWhiteSpace(text[begin])) ++begin;
  if (begin == 0 && end == text.size()) return;
  text.assign(duz::string(text, begin, end - begin, text.get_allocator()));
}

bool DSN::isSection(const duz::string& line) {
  duz::string t(line, line.get_allocator());
  stripWhiteSpace(t);
  return t.size() >= 4 && t[0] == '[' && t[t.size() - 1] == ']';
}

bool DSN::isDSNSection(const duz::string& line) const {
  if (!isSection(line)) return false;
  const size_t open = line.find('['), close = line.rfind(']');
  duz::string sectionName(line, open + 1, close - open - 1, line.get_allocator());
  stripWhiteSpace(sectionName);
  // A header of blanks alone has no name and names no data source.
  return !sectionName.empty() && sectionName == name;
}

bool DSN::findSection(duz::istream& in) {
  duz::string line(properties.get_allocator());
  for (;;) {
    if (!in.good()) return false;
    duz::getline(in, line, '\n');
    if (in.fail()) return false;
    if (isDSNSection(line)) return true;
  }
}

void DSN::parseProperty(const duz::string& line) {
  if (line.empty() || line[0] == ';') return;
  const size_t equals = line.find('=');
  if (equals == duz::string::npos) return;
  duz::allocator& allocator = properties.get_allocator();
  duz::string key(line, 0, equals, allocator), value(line, equals + 1, line.size() - equals - 1, allocator);
  stripWhiteSpace(key);
  stripWhiteSpace(value);
  PropertyMap::iterator found = properties.find(key);
  if (found != properties.end())
    found->second.assign(value);
  else
    properties.insert(PropertyMap::value_type(key, value, allocator));
}

bool DSN::parse(duz::istream& in) {
  if (!findSection(in)) return false;
  duz::string line(properties.get_allocator());
  while (in.good()) {
    duz::getline(in, line, '\n');
    if (in.fail() || isSection(line)) break;
    parseProperty(line);
  }
  return true;
}

bool DSN::loadFromFile(const char* fileName) {
  duz::ifstream in(fileName, properties.get_allocator());
  if (!in.is_open()) return false;
  return parse(in);
}

bool DSN::load() {
  clear();
  static const ConfigurationLocation order[] = {LOCATION_CUSTOM_CONFIG, LOCATION_USER_CONFIG,
                                                LOCATION_SYSTEM_CONFIG};
  duz::string fileName(properties.get_allocator());
  for (ConfigurationLocation l : order) {
    if (getFileName(l, fileName) && loadFromFile(fileName.c_str())) {
      location = l;
      return true;
    }
  }
  return false;
}

// ---- writing ---------------------------------------------------------------------------

bool DSN::loadLines(int fd, LineList& lines) const {
  duz::ifstream in(fd, properties.get_allocator());
  if (!in.good()) return false;
  duz::string line(properties.get_allocator());
  while (in.good()) {
    duz::getline(in, line, '\n');
    if (in.fail()) break;
    lines.push_back(line);
  }
  // The end of the file, not a read error, ends the loop.
  return !in.bad();
}

size_t DSN::skipToNextSection(const LineList& lines, size_t position) {
  while (position < lines.size() && !isSection(lines[position])) ++position;
  return position;
}

void DSN::writeDSN(duz::ostream& out) const {
  out << "[" << name << (name.size() == 1 ? " ]" : "]") << "\n";
  for (PropertyMap::const_iterator p = properties.begin(); p != properties.end(); ++p)
    out << p->first << "=" << p->second << "\n";
}

void DSN::writeFile(duz::ostream& out, const LineList& lines) const {
  bool written = false;
  size_t i = 0;
  while (i < lines.size()) {
    if (isDSNSection(lines[i])) {
      writeDSN(out);
      written = true;
      progress(&out);
      i = skipToNextSection(lines, i + 1);
      if (i == lines.size()) break;
      // The next header is written as read, even one of this data source.
    }
    out << lines[i] << "\n";
    progress(&out);
    ++i;
  }
  if (!written) {
    writeDSN(out);
    progress(&out);
  }
}

bool DSN::writableAsItself() const {
  if (name.empty() || hasWhiteSpaceAtAnEnd(name) || name.find('\n') != duz::string::npos) return false;
  duz::string line(properties.get_allocator());
  for (PropertyMap::const_iterator p = properties.begin(); p != properties.end(); ++p) {
    const duz::string& key = p->first;
    if (key.find('\n') != duz::string::npos || p->second.find('\n') != duz::string::npos) return false;
    // Key and value are trimmed when read: " k" would come back as "k".
    if (hasWhiteSpaceAtAnEnd(key) || hasWhiteSpaceAtAnEnd(p->second)) return false;
    // Read back, the line must give this key: no '=' inside it, no comment.
    if (key.find('=') != duz::string::npos || (!key.empty() && key[0] == ';')) return false;
    line.assign(key).append(1, '=').append(p->second);
    if (isSection(line)) return false;
  }
  return true;
}

bool DSN::holdsPassword() const {
  for (PropertyMap::const_iterator p = properties.begin(); p != properties.end(); ++p)
    if (equalsWithoutCase(p->first, "PWD") || equalsWithoutCase(p->first, "PASSWORD")) return true;
  return false;
}

bool DSN::rewrite(const char* fileName) {
  duz::allocator& allocator = properties.get_allocator();
  t_step = 0;
  LockedFile file(allocator);
  if (!file.open(fileName)) return false;
  progress();
  // A file this writer could not have changed in place stays as it is.
  if (!file.created && ::faccessat(AT_FDCWD, file.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  LineList lines(allocator);
  if (!loadLines(file.fd, lines)) return false;
  removeStaleTemps(file);
  TempFile temp(allocator);
  if (!temp.create(file.path)) return false;
  struct stat made;
  if (::fstat(temp.fd, &made) != 0) return false;
  mode_t mode = file.status.st_mode & 07777;
  if (file.created) mode = holdsPassword() ? 0600 : (made.st_mode & 07777);
  // Mode before content: no byte is ever readable beyond what the mode allows.
  if ((made.st_mode & 07777) != mode && ::fchmod(temp.fd, mode) != 0) return false;
  if (!file.created && (made.st_uid != file.status.st_uid || made.st_gid != file.status.st_gid) &&
      ::fchown(temp.fd, file.status.st_uid, file.status.st_gid) != 0)
    (void)::fchown(temp.fd, uid_t(-1), file.status.st_gid);  // where only the group may be kept
  {
    duz::ofstream out(temp.fd, allocator);
    writeFile(out, lines);
    out.flush();
    if (!out.good()) return false;
  }
  if (::fsync(temp.fd) != 0) return false;
  progress();
  if (!temp.closeFile()) return false;
  if (::rename(temp.path.c_str(), file.path.c_str()) != 0) return false;
  temp.commit();
  file.keep();
  progress();
  syncDirectory(file.directory);
  progress();
  return true;
}

bool DSN::store() {
  duz::string fileName(properties.get_allocator());
  if (!getFileName(location, fileName) || fileName.empty()) return false;
  if (!writableAsItself()) return false;
  return rewrite(fileName.c_str());
}

// ---- test seams ------------------------------------------------------------------------

void DSN::testing::setSystemFileName(const char* fileName) {
  __atomic_store_n(&s_systemFileName, fileName, __ATOMIC_RELEASE);
}

void DSN::testing::setStepHook(StepHook hook) { __atomic_store_n(&s_stepHook, hook, __ATOMIC_RELEASE); }

}  // namespace ODBC
