// Authentication::Token: the message of the GSS methods, a typed layer over
// one codec parameter list (Codec.hpp has the encoding).
//
// Layout of a GSS method message (the methods write and read the
// parameters in this order; the token itself does not enforce it):
//
//   1  the mechanism as dotted text, no terminator ("1.2.840.113554.1.2.2")
//   2  the message type: exactly one byte, a Token::Type value
//   3… the parameters of that type (names, name types as dotted text,
//      GSS context tokens, a session cookie)
//
//   type                                  sent by  parameters 3…
//   1 TypeServicePrincipalNameRequest     client   name type, client name
//   2 TypeServicePrincipalNameReply       server   name type, service name,
//                                                  logon name (may be empty)
//   3 TypeUnestablishedRequest            client   context token
//   4 TypeUnestablishedReply              server   context token, when any
//   5 TypeEstablishedRequest              client   context token, when any
//   6 TypeEstablishedReply                server   context token, when any
//   7 TypeConnectReply                    server   session cookie (32
//                                                  characters), an empty
//                                                  parameter, or nothing
//   0 TypeReject                          client   none
//
// Every operation answers false when the codec refuses: no codec, a read
// past the last parameter, a parameter of the wrong length, an empty name
// or identifier, no memory. A failed read leaves its output as it was,
// except where said. One thread uses a token at a time.
#ifndef AUTHENTICATION_MANAGER_TOKEN_HPP
#define AUTHENTICATION_MANAGER_TOKEN_HPP

#include <cstdint>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

namespace GSS {
class Oid;
}

class Token {
 public:
  // Sent as one byte; a received byte is not checked against the list.
  enum Type : int32_t {
    TypeReject = 0,
    TypeServicePrincipalNameRequest = 1,
    TypeServicePrincipalNameReply = 2,
    TypeUnestablishedRequest = 3,
    TypeUnestablishedReply = 4,
    TypeEstablishedRequest = 5,
    TypeEstablishedReply = 6,
    TypeConnectReply = 7
  };
  static_assert(sizeof(Type) == 4, "the type is a 32-bit enumeration");

  // A new token over a new empty codec; null when memory runs out.
  static duz::smart_ptr<Token> create(duz::allocator& allocator);
  // A new token over a validated copy of the bytes; null when memory runs
  // out or the codec refuses the bytes.
  static duz::smart_ptr<Token> create(const void* data, Length length, duz::allocator& allocator);

  // In place; the codec is null when it could not be made (every operation
  // then answers false).
  explicit Token(duz::allocator& allocator);
  Token(const void* data, Length length, duz::allocator& allocator);
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token();

  // Replaces the codec by a new one holding a validated copy of the bytes.
  // False for null data or length 0 (the current codec stays) or when the
  // bytes are refused.
  bool assign(const void* data, Length length);
  bool assign(const Common::Buffer& buffer);

  // The whole encoded list, owned by the token (valid until it changes);
  // false when the codec holds nothing.
  bool read(void*& data, Length& length);
  bool read(Common::Buffer& buffer);

  // One parameter of one byte, the type's value.
  bool writeType(Type type);
  // type becomes TypeReject first; the next parameter must be exactly one
  // byte long (else false and it is not consumed); its byte is the type.
  bool readType(Type& type);
  // The identifier's dotted text as one parameter; false for a null or
  // empty identifier.
  bool writeOid(duz::smart_ptr<GSS::Oid> oid);
  // A new identifier (in allocator) from the next parameter read as dotted
  // text. False when there is no parameter or no memory.
  bool readOid(duz::smart_ptr<GSS::Oid>& oid, duz::allocator& allocator);
  // False for an empty name, else the name as one parameter.
  bool writeName(duz::string& name);
  // The next parameter's bytes as text.
  bool readName(duz::string& name);
  // The next parameter's bytes in a new shared string one zero byte longer;
  // on failure the pointer is released.
  bool readName(duz::smart_ptr<duz::string>& name);

  // Forwarded to the codec.
  bool writeParameter(const void* data, Length length);
  bool writeParameter(const Common::Buffer& buffer);
  // The next parameter's length; the read position stays.
  bool readParameter(Length& length);
  // Copies the next parameter to buffer, which has room for length bytes
  // (in), and consumes it; length (out) is its length. A parameter longer
  // than the room is refused and not consumed.
  bool readParameter(void*& buffer, Length& length);
  // The same into buffer.m_pData, with buffer.m_Length as the room.
  bool readParameter(Common::Buffer& buffer);
  // The next parameter in place (inside the token) and consumes it.
  bool getParameter(void*& data, Length& length);
  bool getParameter(Common::Buffer& buffer);

 private:
  duz::allocator& m_Allocator;
  duz::smart_ptr<Codec> m_pCodec;
};

}  // namespace Authentication

#endif
