// ODBC_DiagRec: the diagnostic records of an ODBC handle, as far as the ODBC
// environment relies on them: sized once (setSize, VELDRA_NOT_OK when the
// list cannot be had), emptied by reset, and add records the diagnostic whose
// SQLSTATE and text a key selects from the client library's table.
//
// This stand-in's table holds the keys the environment uses:
//   2   01004  String data, right truncated
//   58  HY024  Invalid attribute value
//   90  HY090  Invalid string or buffer length
// An unknown key records SQLSTATE HY000 "General error". A record beyond the
// list's size is dropped. The list's storage comes from the client library's
// allocator.
#ifndef PLATFORM_INTERFACES_ODBC_ODBC_DIAGREC_HPP
#define PLATFORM_INTERFACES_ODBC_ODBC_DIAGREC_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Retcode.hpp"

class ODBC_DiagRec {
 public:
  enum Key : int16_t { KEY_STRING_TRUNCATED = 2, KEY_INVALID_ATTRIBUTE_VALUE = 58, KEY_INVALID_BUFFER_LENGTH = 90 };

  struct Record {
    int16_t key;
    int32_t row;
    const char* sqlstate;
    const char* message;  // the caller's text when it gave one, else the table's
  };

  ODBC_DiagRec();
  ~ODBC_DiagRec();
  ODBC_DiagRec(const ODBC_DiagRec&) = delete;
  ODBC_DiagRec& operator=(const ODBC_DiagRec&) = delete;

  // Room for size records; the list is emptied.
  VELDRA_Retcode setSize(unsigned size);
  void reset();
  // text may be null; row -2: not known.
  void add(int16_t key, const char* text, int32_t row);

  // Stand-in access.
  unsigned count() const { return m_count; }
  const Record& record(unsigned i) const { return m_records[i]; }
  // The next setSize of the process fails (for tests of what follows).
  static void failNextSetSize();

 private:
  Record* m_records;
  unsigned m_size;
  unsigned m_count;
};

#endif
