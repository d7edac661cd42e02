// Reader of a sectioned key=value text file: lines "[SECTION]" open a
// section, "key=value" lines are its entries, lines beginning with '#' are
// comments. The reader starts in the section "[PROFILE]". Opening, reading
// and closing hold cancellation (pthread_cancel) off: a cancelled thread
// acts on it after the call, never with the file half read or left open.
#ifndef INTERFACES_TOOLS_FILEITERATOR_HPP
#define INTERFACES_TOOLS_FILEITERATOR_HPP

#include <cstdint>
#include <cstdio>

namespace VELDRA {

class FileIterator {
 public:
  enum { LINE_SIZE = 256 };  // a line is read in pieces of at most 255 characters

  // Opens path and moves to its "[PROFILE]" section; without the file every
  // reading call answers false or null.
  explicit FileIterator(const char* path);
  ~FileIterator() { close(); }
  FileIterator(const FileIterator&) = delete;
  FileIterator& operator=(const FileIterator&) = delete;

  bool open(const char* path);
  // Skips to the line that begins with section; false at the end of the file.
  bool nextSection(const char* section);
  // The next line into the buffer, its newline removed; false (and the file
  // closed) at the end or on an error.
  bool readline();
  // The next entry of the current section: false at its end ('[' line) or
  // the file's. Comment lines are skipped; an empty line is an entry.
  bool next();
  // The current line split at its last '=': the text before and after it;
  // null without a file or when the line has no '='.
  const char* currentKey();
  const char* currentValue();
  void close();

 private:
  bool split();

  FILE* m_File;
  char m_buffer[LINE_SIZE];
  int32_t m_valPos;  // where the value starts after the split, 0 before
  int32_t m_bufLen;  // length of the line as read, newline included
  bool m_sectionFinished;
};

}  // namespace VELDRA

#endif
