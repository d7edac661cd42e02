// ODBC::DSN: one ODBC data source as the data-source files ("odbc.ini")
// keep it: a name, the file it was read from or is to be written to, and its
// properties (key and value texts, keys compared without ASCII case).
//
// Files, tried by load in this order (the first that holds the data
// source's section wins; nothing is merged):
//   LOCATION_CUSTOM_CONFIG  $ODBCINI as it is (set but empty: a name that
//                           cannot be opened)
//   LOCATION_USER_CONFIG    $HOME + "/.odbc.ini" ("/" not doubled); none
//                           when HOME is unset or empty
//   LOCATION_SYSTEM_CONFIG  "/etc/odbc.ini"
//
// File syntax (one place; load, parse and store follow it):
// - Lines end at a line feed; the last needs none. White space is blank,
//   tab, line feed, vertical tab, form feed and carriage return, whatever
//   the locale.
// - Section header: a line that, trimmed, is at least four characters long
//   and begins with '[' and ends with ']'. Its name is the text between the
//   first '[' and the last ']', trimmed; it names this data source when it
//   equals name byte for byte (case counts). "[a]" is an ordinary line.
// - A section runs to the next header of any name. Lines before the first
//   header belong to none.
// - Property line: empty lines, lines whose first character is ';' and
//   lines without '=' are skipped; otherwise key = the text before the first
//   '=', value = the rest, both trimmed. A key seen again (without case)
//   replaces the value and keeps its first spelling. No quotes, escapes or
//   continuation lines; '#' is an ordinary character.
// - Written form: "[" name "]" (a one-character name as "[" name " ]", so
//   that it reads back as a header), then key "=" value per property in
//   key order, each line ended by a line feed.
//
// Key order: Basis::strcasecmp, so "_c" < "A" < "b" and keys beginning with
// a digit come after those beginning with a letter.
//
// store rewrites the file of location with this section replaced or
// appended and every other line as it was. It never changes the file in
// place: as a FileAccess::FileReplacement (which states the lock, the
// temporary file "<file>.store" and what a stopped writer leaves), it reads
// the file under the lock, which a second writer waits for, writes the whole
// new text into the temporary file, flushes it to disk and renames it over
// the file (a symbolic link is followed, not replaced), so that a reader or
// a writer that is stopped midway finds either the old or the new file. A
// file that is not a regular one (a FIFO, a device, a directory) is left as
// it is and store fails. The new file keeps the old file's mode (and, where
// the caller may, its owner); a file made new gets the umask's mode, or 0600
// when the section holds a password ("PWD" or "PASSWORD", without case),
// through the open that makes it: never a wider mode first.
// store refuses (false, nothing written) a data source whose section would
// not read back as itself: a name that is empty, has white space at either
// end or holds a line feed, a key or value with a line feed or with white
// space at either end, or a property line that would read as a header, a
// comment or another key.
//
// A thread cancelled (pthread_cancel) during load or store acts on the
// cancel after the call, with every file closed; only store's wait for a
// lock that another process holds lets it act there.
//
// A DSN object is used by one thread at a time; stores of different objects
// into one file, from threads or processes, are serialised by the lock.
#ifndef INTERFACES_ODBC_IMPL_DSN_HPP
#define INTERFACES_ODBC_IMPL_DSN_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/BasisString.hpp"
#include "duz/allocator"
#include "duz/iosfwd"
#include "duz/map"
#include "duz/string"
#include "duz/vector"

namespace FileAccess {
class FileReplacement;
}

namespace ODBC {

// Order of property keys: Basis::strcasecmp.
struct CompareCaseInsensitive {
  bool operator()(const duz::string& a, const duz::string& b) const {
    return Basis::strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

class DSN {
 public:
  enum ConfigurationLocation : int32_t {
    LOCATION_UNDEFINED = 0,
    LOCATION_CUSTOM_CONFIG = 1,
    LOCATION_USER_CONFIG = 2,
    LOCATION_SYSTEM_CONFIG = 3
  };
  typedef duz::map<duz::string, duz::string, CompareCaseInsensitive> PropertyMap;
  typedef PropertyMap::const_iterator PropertyIterator;

  DSN(const duz::string& name, duz::allocator& allocator);
  DSN(const duz::string& name, ConfigurationLocation location, duz::allocator& allocator);
  virtual ~DSN();
  DSN(const DSN&) = delete;
  DSN& operator=(const DSN&) = delete;

  // clear, then reads the section from the first of the three files that
  // holds it and sets location to that file's; false (location undefined)
  // when none does.
  virtual bool load();
  // Rewrites the file of location (see above): true when the new file is in
  // place; false with the file as it was when there is no file name for
  // location, the data source cannot be written as itself, or the file
  // cannot be read, locked or replaced (a lock that another process keeps
  // is waited for at most FileAccess::LOCK_WAIT_SECONDS). storeError() then
  // says why in words, naming the file; it is empty after a store that
  // succeeded.
  bool store();
  const duz::string& storeError() const { return lastStoreError; }
  // Reads this data source's section from in into the properties (added or
  // replacing, nothing removed); false when in holds no header of it.
  bool parse(duz::istream& in);
  // No properties, location undefined.
  void clear();

  // The value of key (without case), valid until the property changes; null
  // when absent.
  const char* getProperty(const char* key) const;
  // Replaces any entry of key (without case) by key with this spelling.
  void setProperty(const char* key, const char* value);
  void removeProperty(const char* key);
  // The same with each wide character narrowed to its low 8 bits.
  const char* getProperty(const wchar_t* key) const;
  void setProperty(const wchar_t* key, const wchar_t* value);
  void removeProperty(const wchar_t* key);

  size_t getNumberOfProperties() const { return properties.size(); }
  PropertyIterator propertiesBegin() const { return properties.begin(); }
  PropertyIterator propertiesEnd() const { return properties.end(); }
  ConfigurationLocation getConfigurationLocation() const { return location; }
  void setConfigurationLocation(ConfigurationLocation l) { location = l; }
  const duz::string& getName() const { return name; }

  // Test seams, not for production use. The system file's name in place of
  // "/etc/odbc.ini" (the text must outlive its use; null restores it). A
  // hook that store calls at each step of the rewrite with a rising number,
  // after the text written so far has reached the temporary file (null:
  // none).
  struct testing {
    static void setSystemFileName(const char* fileName);
    typedef void (*StepHook)(int step);
    static void setStepHook(StepHook hook);
  };

 protected:
  // Opens fileName for reading: false when it cannot be opened, else the
  // result of parse.
  virtual bool loadFromFile(const char* fileName);

 private:
  typedef duz::vector<duz::string> LineList;

  // The file of a location; false when it has none.
  static bool getFileName(ConfigurationLocation location, duz::string& fileName);
  static bool isSection(const duz::string& line);
  bool isDSNSection(const duz::string& line) const;
  bool findSection(duz::istream& in);
  void parseProperty(const duz::string& line);
  static void stripWhiteSpace(duz::string& text);
  // Reads every line of the open file fd (from its start); false when reading
  // failed.
  bool loadLines(int fd, LineList& lines) const;
  // The first header after position, or end.
  static size_t skipToNextSection(const LineList& lines, size_t position);
  void writeDSN(duz::ostream& out) const;
  // Writes the file's new text: lines with this section replaced or added.
  void writeFile(duz::ostream& out, const LineList& lines) const;
  // What store refuses (see above).
  bool writableAsItself() const;
  bool holdsPassword() const;
  bool setModeAndOwner(const FileAccess::FileReplacement& file) const;
  bool rewrite(const char* fileName);
  bool failStore(const char* text);
  bool failStore(const char* what, const char* fileName);

  duz::string name;
  ConfigurationLocation location;
  PropertyMap properties;
  duz::string lastStoreError;
};

}  // namespace ODBC

#endif
