// Authentication::Codec: the frame of every logon token, a counted list of
// length-prefixed byte strings (the parameters). The layout and the rules of
// reading and writing are stated with its one implementation, CodecSQL
// (CodecSQL.hpp). Callers create codecs through the two factories, test the
// pointer and then use only the operations below.
//
// A codec is created empty and filled parameter by parameter, or made over a
// received token and read parameter by parameter from the front. Every
// operation but splice and getParameterCount answers true or false; a false
// answer leaves a trace statement and, unless said otherwise, the codec as
// it was. One thread uses a codec at a time.
#ifndef AUTHENTICATION_MANAGER_CODEC_HPP
#define AUTHENTICATION_MANAGER_CODEC_HPP

#include <cstdint>

#include "Authentication/Common/Buffer.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

// The largest token taken in: 1 MiB.
constexpr Length LENGTH_RESTRICTION = 0x100000;

class Codec {
 public:
  // An empty codec that owns what it later allocates; null when none could
  // be made.
  static duz::smart_ptr<Codec> create(duz::allocator& allocator);
  // A codec holding a validated copy of the token, read from its first
  // parameter; null when the token is refused.
  static duz::smart_ptr<Codec> create(const void* data, Length length, duz::allocator& allocator);

  // Writing: appends one parameter and raises the count. Refused: null
  // data, a parameter longer than 65535 bytes, a 256th parameter, a token
  // that would grow past LENGTH_RESTRICTION (no reader would take it).
  virtual bool writeParameter(const void* data, Length length) = 0;
  virtual bool writeParameter(const Common::Buffer& buffer) = 0;
  // A non-null zero-terminated text without its terminator.
  virtual bool writeParameter(const char* text) = 0;
  virtual bool writeParameter(const duz::string& text) = 0;

  // Reading, from the read position (the first parameter until something
  // was read); false at the end of the token.
  // The next parameter's length; the read position stays.
  virtual bool readParameter(Length& length) = 0;
  // Copies the next parameter to destination (room for the whole
  // parameter; none copied when null) and advances.
  virtual bool readParameter(void* destination, Length& length) = 0;
  // Copies into the memory buffer.m_pData points to, sets its length and
  // advances.
  virtual bool readParameter(Common::Buffer& buffer) = 0;
  virtual bool readParameter(duz::string& text) = 0;
  // Points into the codec's own block (valid until it is replaced, cleared
  // or destroyed) and advances.
  virtual bool getParameter(void*& data, Length& length) = 0;
  virtual bool getParameter(Common::Buffer& buffer) = 0;
  // The count from the header; 0 without a header or for a refused one.
  virtual uint32_t getParameterCount() = 0;

  // Whole tokens.
  // Replaces the token by a validated copy; reading starts again at the
  // first parameter.
  virtual bool assign(const Common::Buffer& buffer) = 0;
  virtual bool assign(const void* data, Length length) = 0;
  // Adds the parameters of another validated token behind this one's; the
  // read position stays on the parameter it was on. Refused like writing:
  // past 255 parameters or LENGTH_RESTRICTION bytes.
  virtual bool append(const void* data, Length length) = 0;
  // Moves the next n unread parameters into a new codec; this codec keeps
  // the rest (emptied when nothing is left) and reads on from the first of
  // them. Null when fewer than n are left.
  virtual duz::smart_ptr<Codec> splice(uint32_t n) = 0;
  // length = the token's length; true when it holds at least the header.
  virtual bool read(Length& length) = 0;
  // The whole token (no copy) when it holds at least the header; otherwise
  // false and the outputs stay as they were.
  virtual bool get(void*& data, Length& length) = 0;
  virtual bool get(Common::Buffer& buffer) = 0;
  // Back to empty; always true.
  virtual bool clear() = 0;

  virtual ~Codec();

 protected:
  Codec(duz::allocator& allocator, bool deallocateOnDestroy)
      : m_Allocator(allocator), m_DeallocateOnDestroy(deallocateOnDestroy), m_Data(nullptr), m_Length(0) {}
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  duz::allocator& m_Allocator;
  bool m_DeallocateOnDestroy;
  uint8_t* m_Data;  // the whole token, header included; null when empty
  Length m_Length;  // bytes in m_Data, exactly the block's size
};

}  // namespace Authentication

#endif
