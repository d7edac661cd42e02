// Authentication::GSS::Oid: one ASN.1 object identifier in the form the
// GSS-API passes it (gss_OID_desc: the DER contents octets, without tag and
// length), converted from and to dotted text and to a display name.
// Authentication::GSS::GssMechSet: a temporary gss_OID_set over a list of
// identifiers for one call into the GSS-API.
//
// Each Oid owns its bytes, taken from its allocator without raising; when
// they cannot be had the identifier is empty (length 0, no bytes). An empty
// identifier equals nothing, not even another empty one.
#ifndef AUTHENTICATION_GSS_OID_HPP
#define AUTHENTICATION_GSS_OID_HPP

#include "Authentication/GSS/GssApi.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace Authentication {
namespace GSS {

class Oid;
class GssMechSet;
typedef duz::smart_ptr<duz::vector<Oid>> OidList;

class Oid {
 public:
  // From dotted text: arcs in base 10, '.' between them; the first other
  // character ends the text ("1.3.6.1.5.5.2abc" is 1.3.6.1.5.5.2) and an
  // empty arc reads as 0. The first arc must be 0 or 1 and the second 0 to
  // 39, and at least two arcs are needed; a null or empty text, a negative
  // arc or one above 32 bits (0xFFFFFFFF) gives an empty identifier, on
  // either word size.
  Oid(const char* text, duz::allocator& allocator);
  // Copies of desc.length bytes at desc.elements (a null pointer: empty).
  Oid(const gss_OID_desc& desc, duz::allocator& allocator);
  Oid(const gss_OID_desc* desc, duz::allocator& allocator);
  // A copy in the source's allocator.
  Oid(const Oid& other);
  // A copy in allocator (the form the containers use).
  Oid(const Oid& other, duz::allocator& allocator);
  // Replaces the bytes with a copy of other's (in this one's allocator).
  Oid& operator=(const Oid& other);
  virtual ~Oid();

  const gss_OID_desc& getOidDesc() const { return m_OidDesc; }
  gss_OID getOidDescPtr() const { return const_cast<gss_OID>(&m_OidDesc); }
  bool isEmpty() const { return m_OidDesc.length == 0 || m_OidDesc.elements == nullptr; }
  duz::allocator& getAllocator() const { return m_Allocator; }

  // Same length, both with bytes, same bytes.
  bool equals(const gss_OID_desc* desc) const;
  bool equals(const Oid& other) const { return equals(&other.m_OidDesc); }
  bool equals(const char* text) const;
  // Some element of the list equals this one; false for a null or empty list.
  bool containedIn(const OidList& list) const;

  // text becomes the dotted form; empty for an empty identifier or a first
  // byte above 119. Bytes of an arc the last byte leaves open are dropped.
  void toASN1(duz::string& text) const;
  // text becomes the name of the first matching row of the name table;
  // unchanged when no row matches; empty for an empty identifier.
  void toName(duz::string& text) const;
  // toName, then toASN1 when text is still empty.
  void toString(duz::string& text) const;

  // A new empty list; null when memory runs out.
  static OidList createSet(duz::allocator& allocator);
  // A new list with a copy of each identifier of set, in order; null for a
  // null set or when memory runs out.
  static OidList createSet(const gss_OID_set_desc* set, duz::allocator& allocator);
  static duz::smart_ptr<GssMechSet> createTmpMechSet(OidList& list, duz::allocator& allocator);

 private:
  void copyBytes(const void* bytes, OM_uint32 length);

  duz::allocator& m_Allocator;
  gss_OID_desc m_OidDesc;
};

// The known identifiers in search order, ended by a row of length 0.
struct OidNames {
  OM_uint32 length;
  const unsigned char* bytes;
  const char* name;
  static const OidNames table[];
};

// A gss_OID_set_desc whose element array is its own and whose entries point
// at the bytes of the Oids of the list it was made from: the list must
// outlive it. getMechSet() is null for an empty list or when memory ran out.
class GssMechSet {
 public:
  GssMechSet(OidList& list, duz::allocator& allocator);
  GssMechSet(const GssMechSet&) = delete;
  GssMechSet& operator=(const GssMechSet&) = delete;
  ~GssMechSet();
  gss_OID_set getMechSet() const { return m_MechSet; }

 private:
  duz::allocator& m_Allocator;
  gss_OID_set m_MechSet;
};

// Well-known identifiers as dotted text.
extern const char* const OID_KRB5;            // 1.2.840.113554.1.2.2
extern const char* const OID_SPNEGO;          // 1.3.6.1.5.5.2
extern const char* const OID_KRB5_PRINCIPAL;  // 1.2.840.113554.1.2.2.1
extern const char* const OID_HOSTBASED;       // 1.2.840.113554.1.2.1.4

}  // namespace GSS
}  // namespace Authentication

#endif
