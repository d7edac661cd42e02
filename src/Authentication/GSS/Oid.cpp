/*
 * Converts object identifiers between dotted text, their BER bytes and display names, and builds
 * the sets passed to the GSS-API library. An Oid owns a copy of its bytes, taken from its own
 * allocator without raising. Unreadable text or a failed allocation therefore leaves an empty Oid.
 * ArcReader reads dotted text twice: the first pass validates it and counts the bytes, the second
 * writes them. toASN1 reverses that encoding, and toName looks the bytes up in the named table.
 * GssMechSet lays a gss_OID_set over an OidList without copying the bytes, so the list must
 * outlive the set.
 */
#include "Authentication/GSS/Oid.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"

namespace Authentication {
namespace GSS {

const char* const OID_KRB5 = "1.2.840.113554.1.2.2";
const char* const OID_SPNEGO = "1.3.6.1.5.5.2";
const char* const OID_KRB5_PRINCIPAL = "1.2.840.113554.1.2.2.1";
const char* const OID_HOSTBASED = "1.2.840.113554.1.2.1.4";

// sizeof counts the literal's terminating zero, so one is subtracted: a two-byte literal has
// sizeof 3 and gets length 2.
#define ROW(BYTES, NAME) \
  { OM_uint32(sizeof(BYTES) - 1), reinterpret_cast<const unsigned char*>(BYTES), NAME }
// toName scans these rows in order and stops at the row with length 0. That row must stay last,
// and no real row may have length 0.
const OidNames OidNames::table[] = {
    ROW("\x2B\x06\x01\x05\x06\x02", "GSS_C_NT_HOSTBASED_SERVICE_X (deprecated)"),   // 1.3.6.1.5.6.2
    ROW("\x2B\x06\x01\x05\x06\x03", "GSS_C_NT_ANONYMOUS"),                          // 1.3.6.1.5.6.3
    ROW("\x2B\x06\x01\x05\x06\x04", "GSS_C_NT_EXPORTED_NAME"),                      // 1.3.6.1.5.6.4
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x01", "GSS_C_NT_USER_NAME"),          // 1.2.840.113554.1.2.1.1
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x02", "GSS_C_NT_MACHINE_UID_NAME"),   // 1.2.840.113554.1.2.1.2
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x03", "GSS_C_NT_STRING_UID_NAME"),    // 1.2.840.113554.1.2.1.3
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x04", "GSS_C_NT_HOSTBASED_SERVICE"),  // 1.2.840.113554.1.2.1.4
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x02\x01", "GSS_KRB5_NT_PRINCIPAL_NAME"),  // 1.2.840.113554.1.2.2.1
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x02\x02",
        "(GSS_KRB5_NT_PRINCIPAL_NAME pre RFC 1964)"),                                   // 1.2.840.113554.1.2.2.2
    ROW("\x2B\x24\x03\x01\x26\x01", "GSS_SECUDE_NT_X500_NAME"),                         // 1.3.36.3.1.38.1
    ROW("\x2B\x06\x01\x04\x01\x81\x7A\x02\x01", "GSS_ENTRUST_NT_X500_NAME"),            // 1.3.6.1.4.1.250.2.1
    ROW("\x2A\x86\x3A\x00\x01\xD9\xC8\x65\x05\x01", "Baltimore ECS Desktop X.500 DN"),  // 1.2.826.0.1.1467493.5.1
    ROW("\x2A\x86\x48\x86\xF7\x0D\x05\x04\x02", "SecurityDynamics Keon Agent Name"),    // 1.2.840.113549.5.4.2
    ROW("\x2A\x83\x08\x8C\x9A\x43\x02\x02\x02\x01", "NEC SecureWare X.500 DN"),         // 1.2.392.200003.2.2.2.1
    ROW("\x2B\x06\x01\x04\x01\x96\x79\xA5\x4A\x02", "secunet T-Secure X.500 DN"),       // 1.3.6.1.4.1.2937.4810.2
    ROW("\x2B\x06\x01\x04\x01\xA4\x66\x02\x02\x03", "Safelayer KeyOne X.500 DN"),       // 1.3.6.1.4.1.4710.2.2.3
    ROW("\x2B\x06\x01\x04\x01\xBB\x63\x02\x02", "Unisecurity SecuTrust X.500 DN"),      // 1.3.6.1.4.1.7651.2.2
    ROW("\x2B\x05\x01\x05\x02", "Kerberos 5 (pre RFC 1964) "),                          // 1.3.5.1.5.2
    ROW("\x2A\x86\x48\x86\xF7\x12\x01\x02\x02", "Kerberos 5"),                          // 1.2.840.113554.1.2.2
    ROW("\x2B\x06\x01\x05\x05\x01\x01", "SPKM-1"),                                      // 1.3.6.1.5.5.1.1
    ROW("\x2B\x06\x01\x05\x05\x01\x02", "SPKM-2"),                                      // 1.3.6.1.5.5.1.2
    ROW("\x2B\x06\x01\x05\x05\x01\x03", "SPKM-3"),                                      // 1.3.6.1.5.5.1.3
    ROW("\x2A\x0C\x02\x87\x73\x07\x05", "DEC DASS"),                                    // 1.2.12.2.1011.7.5
    ROW("\x2B\x0C\x01\x2E\x01\x03", "SESAME v3"),                                       // 1.3.12.1.46.1.3
    ROW("\x2B\x0C\x01\x2E\x01\x04", "SESAME v4"),                                       // 1.3.12.1.46.1.4
    ROW("\x2B\x0C\x01\x2E\x01\x05", "SESAME v5"),                                       // 1.3.12.1.46.1.5
    ROW("\x2B\x06\x01\x05\x05\x02", "SPNEGO"),                                          // 1.3.6.1.5.5.2
    ROW("\x2B\x24\x03\x01\x25\x01", "SECUDE"),                                          // 1.3.36.3.1.37.1
    ROW("\x2B\x0C\x01\x2E\x01\x32\x01", "AccessMaster GSS-Light"),                      // 1.3.12.1.46.1.50.1
    ROW("\x2B\x0C\x01\x2E\x01\x32\x02", "AccessMaster DCE"),                            // 1.3.12.1.46.1.50.2
    ROW("\x2A\x86\x3A\x00\x01\xD9\xC8\x65\x03\x02", "Baltimore ECS Desktop IDUP"),      // 1.2.826.0.1.1467493.3.2
    ROW("\x2A\x86\x48\x86\xF7\x0D\x05\x04\x01", "SecurityDynamics Keon Agent"),         // 1.2.840.113549.5.4.1
    ROW("\x2A\x86\x48\x86\xF7\x0D\x05\x04\x03", "RSA Keon Agent"),                      // 1.2.840.113549.5.4.3
    ROW("\x2A\x83\x08\x8C\x9A\x43\x02\x02\x02", "NEC SecureWare"),                      // 1.2.392.200003.2.2.2
    ROW("\x2B\x06\x01\x04\x01\x96\x79\xA5\x4A\x01", "secunet T-Secure"),                // 1.3.6.1.4.1.2937.4810.1
    ROW("\x2B\x06\x01\x04\x01\xA4\x66\x02\x01\x01", "Safelayer KeyOne Toolkit"),        // 1.3.6.1.4.1.4710.2.1.1
    ROW("\x2B\x18\x09\x09", "GSSDCE_C_OID_DCENAME"),                                    // 1.3.24.9.9
    ROW("\x2B\x18\x09\x08", "GSSDCE_C_OID_DCE_KRBV5_DES"),                              // 1.3.24.9.8
    ROW("\x2A\x83\x48\x86\xF7\x12\x01\x02\x02", "GSSDCE_C_OID_KRBV5_DES_RFC"),          // 1.2.456.113554.1.2.2
    {0, nullptr, nullptr}};
#undef ROW

namespace {

// Arcs of dotted text, read as strtol reads them but 64 bits wide on every
// build. A negative arc or one above 32 bits (the width toASN1 keeps) is
// refused (ok false): strtol would clamp it to a different identifier, or,
// negative, never end the count of its groups.
struct ArcReader {
  // Where the next arc starts.
  const char* p;
  // Whether a '.' followed the arc just read.
  bool more;
  // Becomes false once any arc is refused, and then stays false.
  bool ok;
  explicit ArcReader(const char* text) : p(text), more(true), ok(true) {}
  // The next arc; sets more when a '.' follows it.
  unsigned long long next() {
    char* end = nullptr;
    // errno is cleared so that an ERANGE can only come from this strtoll.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v < 0 || v > 0xFFFFFFFFLL) ok = false;
    // Any character other than '.' ends the reading. A spot with no digits reads as 0, because
    // strtoll then returns 0 with end at p.
    more = *end == '.';
    p = more ? end + 1 : end;
    // A refused arc returns 0; callers must check ok.
    return ok ? static_cast<unsigned long long>(v) : 0;
  }
};

// The number of 7-bit groups of v; one for 0.
OM_uint32 groupsOf(unsigned long long v) {
  // Worked values: 0 and 127 give 1; 128 gives 2; 840 gives 2, because 840 >> 7 is 6 and the next
  // shift gives 0.
  OM_uint32 n = 1;
  while (v >>= 7) ++n;
  return n;
}

}  // namespace

Oid::Oid(const char* text, duz::allocator& allocator) : m_Allocator(allocator), m_OidDesc{0, nullptr} {
  // Null or empty text leaves the Oid empty.
  if (text == nullptr || *text == '\0') return;
  // First pass: check the leading arcs and count the bytes.
  ArcReader count(text);
  const unsigned long long first = count.next();
  // The first arc must be 0 or 1 and followed by a '.'. The second must be at most 39, so the
  // packed first byte is at most 79.
  if (!count.ok || !count.more || first > 1) return;
  const unsigned long long second = count.next();
  if (!count.ok || second > 39) return;
  // One byte holds the first two arcs. For example, "1.2.840" counts 1 + groupsOf(840) = 3.
  OM_uint32 length = 1;
  while (count.more) {
    const unsigned long long arc = count.next();
    if (!count.ok) return;
    length += groupsOf(arc);
  }
  // A failed allocation leaves the Oid empty.
  unsigned char* bytes = static_cast<unsigned char*>(m_Allocator.allocateNoThrow(length));
  if (bytes == nullptr) return;
  // Second pass: write them, base 128 with bit 7 on every byte of an arc
  // but its last.
  ArcReader write(text);
  // ok is not checked again, because the first pass already refused any text this pass would
  // reject.
  unsigned char* out = bytes;
  const unsigned long long a0 = write.next();
  const unsigned long long a1 = write.next();
  *out++ = static_cast<unsigned char>(a0 * 40 + a1);
  while (write.more) {
    const unsigned long long arc = write.next();
    // Groups are written most significant first. For 840 the groups are 6 and 72, written as 0x86
    // (6 with bit 7 set) and then 0x48.
    for (OM_uint32 g = groupsOf(arc); g-- > 0;)
      *out++ = static_cast<unsigned char>(((arc >> (7 * g)) & 0x7F) | (g != 0 ? 0x80 : 0));
  }
  // The descriptor is set only after every byte is written, so an earlier return never leaves a
  // partial identifier.
  m_OidDesc.length = length;
  m_OidDesc.elements = bytes;
}

// A descriptor with null elements or length 0 gives an empty Oid.
Oid::Oid(const gss_OID_desc& desc, duz::allocator& allocator) : m_Allocator(allocator), m_OidDesc{0, nullptr} {
  copyBytes(desc.elements, desc.length);
}

Oid::Oid(const gss_OID_desc* desc, duz::allocator& allocator) : m_Allocator(allocator), m_OidDesc{0, nullptr} {
  if (desc != nullptr) copyBytes(desc->elements, desc->length);
}

// Keeps the other Oid's allocator; the next constructor lets the caller choose one.
Oid::Oid(const Oid& other) : m_Allocator(other.m_Allocator), m_OidDesc{0, nullptr} {
  copyBytes(other.m_OidDesc.elements, other.m_OidDesc.length);
}

Oid::Oid(const Oid& other, duz::allocator& allocator) : m_Allocator(allocator), m_OidDesc{0, nullptr} {
  copyBytes(other.m_OidDesc.elements, other.m_OidDesc.length);
}

Oid& Oid::operator=(const Oid& other) {
  // Without this check, the bytes would be freed before being copied from.
  if (this == &other) return *this;
  m_Allocator.deallocate(m_OidDesc.elements);
  m_OidDesc = gss_OID_desc{0, nullptr};
  // A failed allocation leaves this Oid empty rather than unchanged.
  copyBytes(other.m_OidDesc.elements, other.m_OidDesc.length);
  return *this;
}

Oid::~Oid() {
  m_Allocator.deallocate(m_OidDesc.elements);
  m_OidDesc.elements = nullptr;
  m_OidDesc.length = 0;
}

// copyBytes does not free an earlier block, so callers empty the descriptor first; the
// constructors and operator= both do.
void Oid::copyBytes(const void* bytes, OM_uint32 length) {
  if (bytes == nullptr || length == 0) return;
  void* copy = m_Allocator.allocateNoThrow(length);
  if (copy == nullptr) return;
  std::memcpy(copy, bytes, length);
  m_OidDesc.elements = copy;
  m_OidDesc.length = length;
}

bool Oid::equals(const gss_OID_desc* desc) const {
  // Both sides need non-null bytes, so two empty identifiers are never equal here. Lengths are
  // compared first, so memcmp reads only within both blocks.
  return desc != nullptr && desc->length == m_OidDesc.length && desc->elements != nullptr &&
         m_OidDesc.elements != nullptr && std::memcmp(desc->elements, m_OidDesc.elements, m_OidDesc.length) == 0;
}

bool Oid::equals(const char* text) const {
  // Parses the text with this Oid's allocator into a temporary, at the cost of one allocation per
  // call.
  Oid other(text, m_Allocator);
  return equals(other);
}

bool Oid::containedIn(const OidList& list) const {
  // A null list contains nothing.
  if (!list.is_valid()) return false;
  for (const Oid& o : *list)
    if (equals(o)) return true;
  return false;
}

void Oid::toASN1(duz::string& text) const {
  text.clear();
  if (isEmpty()) return;
  const unsigned char* b = static_cast<const unsigned char*>(m_OidDesc.elements);
  // 16 bytes hold a '.' plus the up to 10 digits of a 32-bit arc.
  char digits[16];
  unsigned first = b[0];
  // A first byte above 119 cannot be split into arcs here, so the text stays empty.
  if (first > 119) return;
  // For example, 42 gives high 1 and second arc 2, so the text starts "1.2".
  const unsigned high = first < 40 ? 0 : first < 80 ? 1 : 2;
  std::snprintf(digits, sizeof digits, "%u.%u", high, first - 40 * high);
  text.append(digits);
  uint32_t arc = 0;  // 32 bits, as the arcs are kept
  for (OM_uint32 i = 1; i < m_OidDesc.length; ++i) {
    // For example, 0x86 followed by 0x48 gives (6 << 7) | 72 = 840. Only a byte with bit 7 clear
    // ends the arc and emits it.
    arc = (arc << 7) | (b[i] & 0x7F);
    if ((b[i] & 0x80) == 0) {
      std::snprintf(digits, sizeof digits, ".%u", unsigned(arc));
      text.append(digits);
      arc = 0;
    }
  }
}

// An empty Oid clears the text. On a match the text becomes the row's name; with no match the text
// is not changed.
void Oid::toName(duz::string& text) const {
  if (isEmpty()) {
    text.clear();
    return;
  }
  for (const OidNames* row = OidNames::table; row->length != 0; ++row) {
    if (row->length == m_OidDesc.length && std::memcmp(row->bytes, m_OidDesc.elements, row->length) == 0) {
      text.assign(row->name);
      return;
    }
  }
}

void Oid::toString(duz::string& text) const {
  toName(text);
  // Falls back to the dotted form when toName left the text empty.
  if (text.empty()) toASN1(text);
}

OidList Oid::createSet(duz::allocator& allocator) {
  OidList list;
  // With std::nothrow, an allocation failure leaves the list null instead of throwing, so callers
  // check is_valid.
  new (std::nothrow, list.mem_ref(), allocator) duz::vector<Oid>(allocator);
  return list;
}

OidList Oid::createSet(const gss_OID_set_desc* set, duz::allocator& allocator) {
  // A null set gives a null list, which is distinct from an empty one.
  if (set == nullptr) return OidList();
  OidList list = createSet(allocator);
  if (!list.is_valid()) return list;
  // The level is read once, outside the loop, so the text is formatted only at full-debug level.
  const bool traceEach = TRACE_AUTHENTICATION.m_Topic.getActiveLevel() >= Diagnose::Trace_FullDebug;
  for (size_t i = 0; i < set->count; ++i) {
    // An element whose copy fails becomes an empty Oid but keeps its place, so positions still
    // match the library's set.
    list->push_back(Oid(set->elements[i], allocator));
    if (traceEach) {
      duz::string text(allocator);
      list->back().toString(text);
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "createSet: mechanism=" << text.c_str());
    }
  }
  return list;
}

duz::smart_ptr<GssMechSet> Oid::createTmpMechSet(OidList& list, duz::allocator& allocator) {
  duz::smart_ptr<GssMechSet> set;
  // The result is null when GssMechSet itself cannot be allocated. A valid result may still hold
  // no descriptor set, as the constructor shows.
  new (std::nothrow, set.mem_ref(), allocator) GssMechSet(list, allocator);
  return set;
}

// Descriptors are copied by value and share their elements pointers with the list's Oids. The list
// must therefore stay alive and unchanged while the set is in use.
GssMechSet::GssMechSet(OidList& list, duz::allocator& allocator) : m_Allocator(allocator), m_MechSet(nullptr) {
  gss_OID_set set = static_cast<gss_OID_set>(m_Allocator.allocateNoThrow(sizeof(gss_OID_set_desc)));
  if (set == nullptr) return;
  // A null or empty list yields no set (m_MechSet stays null) rather than an empty one.
  if (!list.is_valid() || list->empty()) {
    m_Allocator.deallocate(set);
    return;
  }
  const size_t count = list->size();
  set->elements = static_cast<gss_OID>(m_Allocator.allocateNoThrow(count * sizeof(gss_OID_desc)));
  if (set->elements == nullptr) {
    m_Allocator.deallocate(set);
    return;
  }
  // count is set only after the elements array was obtained.
  set->count = count;
  for (size_t i = 0; i < count; ++i) set->elements[i] = (*list)[i].getOidDesc();
  m_MechSet = set;
}

// Frees only the array and the descriptor; the identifier bytes belong to the list's Oids.
GssMechSet::~GssMechSet() {
  if (m_MechSet == nullptr) return;
  m_Allocator.deallocate(m_MechSet->elements);
  m_Allocator.deallocate(m_MechSet);
  m_MechSet = nullptr;
}

}  // namespace GSS
}  // namespace Authentication
