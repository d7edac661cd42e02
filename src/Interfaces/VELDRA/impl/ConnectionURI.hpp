// VELDRA::ConnectionURI: a connection URI parsed once into its pieces, with
// lookups of its arguments by key. The connection code builds the text; the
// socket communication keeps a copy of the parsed form for its whole life.
//
// Grammar (bytes; nothing is decoded or unescaped):
//
//   scheme ":" protocol ":" "//" location "/" path [ "?" arguments ]
//
//   scheme     up to the first ':' (may be empty)
//   protocol   up to the next ':' (may be empty)
//   location   after "//" up to the next '/' (may be empty; the '/' is
//              required)
//   path       after that '/' up to the first '?' or the end
//   arguments  segments separated by '&', each split at its first '=' into
//              key and value. A segment without '=' is a key with an empty
//              value, one that starts with '=' has an empty key, an empty
//              segment gives an empty key and value; a '?' followed by
//              nothing gives no arguments. Every segment adds one key and
//              one value, in the order of the text, duplicates included.
//
// A malformed text raises ERR_VELDRA_INVALID_COMMUNICATIONURI (200100,
// "Invalid communication URI: $uri$") with the text ("(null pointer)" for
// null); the pieces appended before the error stay, the URI text stays
// empty.
//
// Lookups cost O(number of arguments). A URI belongs to one thread at a
// time.
#ifndef INTERFACES_VELDRA_IMPL_CONNECTIONURI_HPP
#define INTERFACES_VELDRA_IMPL_CONNECTIONURI_HPP

#include <cstdint>

#include "duz/allocator"
#include "duz/list"
#include "duz/string"

namespace VELDRA {

class ConnectionURI {
 public:
  // "zarb"
  static const char* const ZARB_SCHEME;

  explicit ConnectionURI(duz::allocator& allocator);
  // An empty URI, then parse(text).
  ConnectionURI(const char* text, duz::allocator& allocator);
  // Every piece and argument copied onto allocator.
  ConnectionURI(const ConnectionURI& other, duz::allocator& allocator);
  ~ConnectionURI();
  ConnectionURI(const ConnectionURI&) = delete;
  ConnectionURI& operator=(const ConnectionURI&) = delete;

  const duz::string& getScheme() const { return m_scheme; }
  const duz::string& getProtocol() const { return m_protocol; }
  const duz::string& getLocation() const { return m_location; }
  const duz::string& getPath() const { return m_path; }
  // The whole text once parsing succeeded; empty before and after a failure.
  const duz::string& getURIText() const { return m_uritext; }

  // The value of the first argument whose key equals key without regard to
  // case (strcasecmp); null when there is none, "" for an empty value.
  const char* getArgument(const char* key) const;
  // defaultValue when the key is absent; true for "1", "TRUE" and "YES" in
  // any case; false for any other value, also an empty one.
  bool getBooleanArgument(const char* key, bool defaultValue) const;

  // Appends the pieces of text to this URI (see above).
  void parse(const char* text);

 private:
  typedef duz::list<duz::string> StringList;

  // Splits the arguments after the '?' into m_keys and m_values.
  void parseArguments(const char* arguments);

  duz::string m_uritext;
  duz::string m_scheme;
  duz::string m_protocol;
  duz::string m_location;
  duz::string m_path;
  StringList m_keys;
  StringList m_values;  // the i-th value belongs to the i-th key
};

// The decimal value of an argument as glibc's strtol(text, 0, 10) gives it
// on the system's 32-bit long, on every build and in every locale: leading
// blanks (" \t\n\v\f\r"), an optional sign, decimal digits; saturated at
// INT32_MAX and INT32_MIN; 0 when there are no digits or text is null.
int32_t decimalValue(const char* text);

}  // namespace VELDRA

#endif
