/*
 * Reads a sectioned key=value file line by line into one fixed buffer, starting just after the
 * "[PROFILE]" line. readline feeds both nextSection and next, which stop at a line beginning with
 * the wanted section or with '['. currentKey and currentValue split the current line in place,
 * once per line, because readline resets m_valPos. Reaching the end of the file or a read error
 * closes the file, and from then on every reading call answers false or null.
 */
#include "Interfaces/tools/FileIterator.hpp"

#include <cstring>

#include "BasisClient/System/UX.hpp"

namespace VELDRA {

FileIterator::FileIterator(const char* path) : m_File(nullptr), m_valPos(0), m_bufLen(0), m_sectionFinished(false) {
  memset(m_buffer, 0, sizeof(m_buffer));
  if (!open(path)) close();
}

bool FileIterator::open(const char* path) {
  const System::UX::CancelHold hold;
  close();
  if (path == nullptr) return false;
  m_File = fopen(path, "re");
  if (m_File == nullptr) return false;
  return nextSection("[PROFILE]");
}

bool FileIterator::nextSection(const char* section) {
  const size_t length = strlen(section);
  while (readline()) {
    // Only a prefix is compared, so a line "[PROFILE]x" also opens the section.
    if (strncmp(m_buffer, section, length) == 0) {
      m_sectionFinished = false;
      return true;
    }
  }
  return false;
}

bool FileIterator::readline() {
  const System::UX::CancelHold hold;
  if (m_File == nullptr) return false;
  m_valPos = 0;
  if (fgets(m_buffer, sizeof(m_buffer), m_File) == nullptr) {
    m_bufLen = 0;
    close();
    return false;
  }
  const size_t length = strlen(m_buffer);
  m_bufLen = int32_t(length);
  if (length > 0 && m_buffer[length - 1] == '\n') m_buffer[length - 1] = '\0';
  return true;
}

bool FileIterator::next() {
  if (m_sectionFinished) return false;
  while (readline()) {
    // A blank line still holds its newline (m_bufLen 1), so it is returned as an entry.
    if (m_bufLen == 0 || m_buffer[0] == '#') continue;
    if (m_buffer[0] == '[') {
      m_sectionFinished = true;
      return false;
    }
    return true;
  }
  return false;
}

bool FileIterator::split() {
  if (m_File == nullptr) return false;
  if (m_valPos != 0) return true;
  // The last '=' wins: "a=b=c" gives key "a=b" and value "c"; the '=' is overwritten by the
  // terminator.
  char* equals = strrchr(m_buffer, '=');
  if (equals == nullptr) return false;
  *equals = '\0';
  m_valPos = int32_t(equals - m_buffer) + 1;
  return true;
}

const char* FileIterator::currentKey() { return split() ? m_buffer : nullptr; }

const char* FileIterator::currentValue() { return split() ? m_buffer + m_valPos : nullptr; }

void FileIterator::close() {
  const System::UX::CancelHold hold;
  if (m_File != nullptr) fclose(m_File);
  m_File = nullptr;
  m_bufLen = 0;
  m_valPos = 0;
}

}  // namespace VELDRA
