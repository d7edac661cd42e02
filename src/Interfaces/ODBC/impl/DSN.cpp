#include "Interfaces/ODBC/impl/DSN.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "BasisClient/System/UX.hpp"
#include "duz/fstream"
#include "duz/istream"
#include "duz/ostream"

namespace ODBC {

namespace {

const char kSystemFileName[] = "/etc/odbc.ini";
const char kUserFileName[] = ".odbc.ini";
const char kTempSuffix[] = ".store";  // "<file>.store", see FileReplacement.hpp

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

void observeStep(void*, FileAccess::FileReplacement::Step) { progress(); }

}  // namespace

// ---- construction and properties --------------------------------------------------------

DSN::DSN(const duz::string& name_, duz::allocator& allocator)
    : name(name_, allocator), location(LOCATION_UNDEFINED), properties(allocator), lastStoreError(allocator) {}

DSN::DSN(const duz::string& name_, ConfigurationLocation location_, duz::allocator& allocator)
    : name(name_, allocator), location(location_), properties(allocator), lastStoreError(allocator) {}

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
    default: return false;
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
  // Nothing a read does waits: a cancel acts after the call, never between
  // a file's open and its close.
  const System::UX::CancelHold hold;
  clear();
  static const ConfigurationLocation order[] = {LOCATION_CUSTOM_CONFIG, LOCATION_USER_CONFIG, LOCATION_SYSTEM_CONFIG};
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

// The old file's mode and, where this process may, its owner, given before
// the content, so no byte is ever readable beyond what the mode allows. A
// file made new has its mode from its open (see rewrite); one that holds a
// password gets 0600 also where the umask took owner bits away.
bool DSN::setModeAndOwner(const FileAccess::FileReplacement& file) const {
  struct stat made;
  if (::fstat(file.temporary(), &made) != 0) return false;
  const System::UX::statt& old = file.currentStatus();
  mode_t mode = made.st_mode & 07777;
  if (file.hasCurrent())
    mode = old.st_mode & 07777;
  else if (holdsPassword())
    mode = 0600;
  if ((made.st_mode & 07777) != mode && ::fchmod(file.temporary(), mode) != 0) return false;
  if (file.hasCurrent() && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::fchown(file.temporary(), old.st_uid, old.st_gid) != 0)
    (void)::fchown(file.temporary(), uid_t(-1), old.st_gid);  // where only the group may be kept
  return true;
}

bool DSN::failStore(const char* text) {
  lastStoreError.assign(text);
  return false;
}

bool DSN::failStore(const char* what, const char* fileName) {
  lastStoreError.assign("cannot ");
  lastStoreError.append(what);
  lastStoreError.append(" \"");
  lastStoreError.append(fileName);
  lastStoreError.append("\"");
  return false;
}

bool DSN::rewrite(const char* fileName) {
  // A cancel acts in the lock waits alone (see FileReplacement.hpp).
  const System::UX::CancelHold hold;
  duz::allocator& allocator = properties.get_allocator();
  t_step = 0;
  FileAccess::FileReplacement file(fileName, kTempSuffix, FileAccess::FileReplacement::FOLLOW_LINKS);
  file.observe(observeStep, nullptr);
  // A writer that was first to make a missing file wins; this one then
  // begins again from that file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A file made new: the umask's mode, or never more than 0600 for a
    // password, asked for in the open itself (a process that opened a wider
    // file in between would keep reading it).
    if (file.begin(holdsPassword() ? 0600 : 0666) != Diagnose::SYSRC_OK) return failStore(file.failure());
    LineList lines(allocator);
    if (file.hasCurrent()) {
      // A file this writer could not have changed in place stays as it is.
      if (::faccessat(AT_FDCWD, file.path(), W_OK, AT_EACCESS) != 0) return failStore("write", file.path());
      if (!loadLines(file.current(), lines)) return failStore("read", file.path());
    }
    if (!setModeAndOwner(file)) return failStore("give its mode to", file.temporaryPath());
    {
      duz::ofstream out(file.temporary(), allocator);
      writeFile(out, lines);
      out.flush();
      if (!out.good()) return failStore("write", file.temporaryPath());
    }
    const FileAccess::SysRC rc = file.commit();
    if (rc == Diagnose::SYSRC_ALREADY_EXISTS) continue;
    // Only the directory sync can fail once the file is in place.
    if (!file.placed()) return failStore(file.failure());
    return true;
  }
  return failStore("store into", fileName);
}

bool DSN::store() {
  lastStoreError.clear();
  duz::string fileName(properties.get_allocator());
  if (!getFileName(location, fileName) || fileName.empty()) return failStore("store: no file for this location");
  if (!writableAsItself()) return failStore("store: the data source would not read back as itself");
  return rewrite(fileName.c_str());
}

// ---- test seams ------------------------------------------------------------------------

void DSN::testing::setSystemFileName(const char* fileName) {
  __atomic_store_n(&s_systemFileName, fileName, __ATOMIC_RELEASE);
}

void DSN::testing::setStepHook(StepHook hook) { __atomic_store_n(&s_stepHook, hook, __ATOMIC_RELEASE); }

}  // namespace ODBC
