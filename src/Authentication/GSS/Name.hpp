// Authentication::GSS::Name: a principal name as text, the identifier of its
// name type and, for names made by the GSS-API library, the library's name
// handle. NameGSSAPI is the variant bound to the library: it imports a name
// from text or reads the name of a credential, and releases the library's
// handle when it goes.
//
// Both buffers are the name's own, taken from Authentication::getAllocator()
// without raising: a buffer that cannot be had stays empty and the name goes
// on without it. A copy never has a handle. Names belong to one thread.
#ifndef AUTHENTICATION_GSS_NAME_HPP
#define AUTHENTICATION_GSS_NAME_HPP

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {
namespace GSS {

class Name {
 public:
  // No handle, no text, no type.
  Name();
  // A name without handle and type whose text is a copy of the length bytes
  // (zero-terminated); length 0 or a failed allocation gives no text.
  Name(const void* value, unsigned int length);
  // Text and type copied; the handle is not.
  Name(const Name& name);
  Name& operator=(const Name&) = delete;
  virtual ~Name();

  // out becomes the text (empty when there is none).
  virtual void toString(duz::string& out);
  // out is emptied, then, when the name has a type, set to a copy of it.
  virtual void getNameType(duz::smart_ptr<Oid>& out);
  gss_name_t getNameHandle() const { return m_NameHandle; }

 protected:
  // Copies length bytes into a zeroed block one byte longer; false when the
  // block cannot be had (the descriptor then stays empty).
  static bool copyBuffer(gss_buffer_desc& to, const void* value, size_t length);
  static bool copyOid(gss_OID_desc& to, const void* value, OM_uint32 length);

  gss_name_t m_NameHandle;
  gss_buffer_desc m_NameBuffer;
  gss_OID_desc m_NameTypeOid;
};

class NameGSSAPI : public Name {
 public:
  // The name of a credential handle: gss_inquire_cred, then
  // gss_display_name. A failure is recorded in error (no mechanism) and
  // leaves the name without handle; on success error is not touched.
  NameGSSAPI(gss_cred_id_t credential, Error& error);
  // Imports text as a name of nameType. A null or empty text records
  // (mechanism, 0x20000, 0) without a library call. Success records
  // (mechanism, 0, 0); a failed import (mechanism, major, minor).
  NameGSSAPI(const char* text, const Oid& nameType, const Oid& mechanism, Error& error);
  // Releases the handle while the manager still has a provider.
  ~NameGSSAPI() override;
};

}  // namespace GSS
}  // namespace Authentication

#endif
