/*
 * Wraps an OpenSSL X509_NAME that the principal owns and calls the library only through the
 * binding m_API. A name is either taken over from the caller or built from "field=value" text by
 * cutting a scratch copy in place. It is printed back through a memory BIO that is read in fixed
 * pieces. Its common name is fetched with a buffer that grows until the text fits. Each scratch
 * buffer is a Block, so it goes back to the allocator on every exit, exceptions included.
 */
#include "Crypto/X509/OpenSSL/Principal.hpp"

#include <cstring>
#include <new>

#include "duz/mem_ref"
#include "duz/smart_ptr"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;

namespace {

// X509_NAME_print_ex: most specific component first, ", " between
// components, " + " inside one, short field names, RFC 2253 escaping with
// quotes and control characters escaped, UTF-8 text, unknown types as "#"
// and their DER bytes in hexadecimal.
const unsigned long kPrintFlags = 0x12031B;
const int kNidCommonName = 13;
const int kMbstringAsc = 0x1001;
// The pieces the printed name is read back in.
const int kReadPiece = 11;

// Frees a block of an allocator at the end of a scope.
class Block {
 public:
  // Allocates on construction and returns the block to the same allocator on destruction; copying
  // is deleted so one block cannot be freed by two owners.
  Block(duz::allocator& allocator, size_t n) : m_Allocator(allocator), m_Data(allocator.allocate(n)) {}
  ~Block() { m_Allocator.deallocate(m_Data); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  char* chars() const { return static_cast<char*>(m_Data); }

 private:
  duz::allocator& m_Allocator;
  void* m_Data;
};

}  // namespace

Principal::Principal(ossl::X509_NAME* name, Crypto::Provider::OpenSSL& api, duz::allocator& allocator)
    : Crypto::X509::Principal(allocator), m_API(api), m_Handle(name) {}

Principal::Principal(const char* text, Crypto::Provider::OpenSSL& api, duz::allocator& allocator)
    : Crypto::X509::Principal(allocator), m_API(api), m_Handle(nullptr) {
  buildFromText(text, allocator);
}

Principal::~Principal() {
  if (m_Handle != nullptr) m_API.X509_NAME_free(m_Handle);
  m_Handle = nullptr;
}

void Principal::buildFromText(const char* text, duz::allocator& allocator) {
  if (text == nullptr) return;
  // Entries go into a fresh name, and m_Handle is set only after every component was added, so a
  // failure leaves no name rather than part of one.
  ossl::X509_NAME* name = m_API.X509_NAME_new();
  if (name == nullptr) return;
  try {
    // The copy is cut in place: each "=" and "," ends the text before it.
    const size_t length = std::strlen(text);
    Block copy(allocator, length + 1);
    char* s = copy.chars();
    std::memcpy(s, text, length + 1);
    // There is one more component than there are commas, so "CN=host, O=Org, C=DE" has two commas
    // and three pair slots. Each comma and the final store fill exactly one slot.
    size_t components = 1;
    for (size_t i = 0; i < length; ++i) components += s[i] == ',';
    struct Pair {
      const char* field;
      const char* value;
    };
    Block pairBlock(allocator, components * sizeof(Pair));
    Pair* pairs = reinterpret_cast<Pair*>(pairBlock.chars());
    size_t count = 0;
    Pair current = {nullptr, nullptr};
    bool inValue = false;
    for (size_t i = 0; i < length; ++i) {
      char& c = s[i];
      // Blanks only decide where a field or value starts; blanks after that start stay in the copy
      // as part of the text.
      if (c == ' ') continue;
      if (c == '=') {
        c = '\0';
        inValue = true;
      } else if (c == ',') {
        c = '\0';
        pairs[count++] = current;
        current.field = current.value = nullptr;
        inValue = false;
      } else if (inValue) {
        if (current.value == nullptr) current.value = &c;
      } else if (current.field == nullptr) {
        current.field = &c;
      }
    }
    pairs[count++] = current;

    bool complete = true;
    // Components are appended from last to first, so "CN=host, O=Org, C=DE" is held as C, O, CN.
    // The loop stops at the first component that lacks a field or value or that the library
    // refuses.
    for (size_t i = count; complete && i-- > 0;) {
      complete = pairs[i].field != nullptr && pairs[i].value != nullptr &&
                 m_API.X509_NAME_add_entry_by_txt(name, pairs[i].field, kMbstringAsc,
                                                  reinterpret_cast<const unsigned char*>(pairs[i].value), -1,
                                                  -1, 0) == 1;
    }
    if (!complete) {
      m_API.X509_NAME_free(name);
      m_API.ERR_clear_error();
      return;
    }
  } catch (...) {
    m_API.X509_NAME_free(name);
    throw;
  }
  m_Handle = name;
}

void Principal::getName(duz::string& out) {
  out.clear();
  if (m_Handle == nullptr) return;
  ossl::BIO* channel = m_API.BIO_new(m_API.BIO_s_mem());
  if (channel == nullptr) return;
  try {
    m_API.X509_NAME_print_ex(channel, m_Handle, 0, kPrintFlags);
    Block scratch(out.get_allocator(), kReadPiece + 1);
    int n;
    // Pieces of 11 bytes are read until a read returns fewer. A 25-character name comes back as
    // 11, 11 and 3; at 22 characters the third read returns nothing and appends nothing.
    do {
      n = m_API.BIO_read(channel, scratch.chars(), kReadPiece);
      if (n > 0) out.append(scratch.chars(), static_cast<size_t>(n));
    } while (n == kReadPiece);
  } catch (...) {
    m_API.BIO_free(channel);
    throw;
  }
  m_API.BIO_free(channel);
}

void Principal::getName_Latin1(duz::string& out) { getName(out); }

duz::smart_ptr<duz::string> Principal::getCommonName(duz::allocator& allocator) {
  duz::smart_ptr<duz::string> result;
  new (result.mem_ref(), allocator) duz::string(allocator);
  if (m_Handle == nullptr) return result;
  // A text that fills the buffer may have been cut: read again with room
  // for 11 more characters.
  size_t capacity = 11;
  for (;;) {
    Block buffer(allocator, capacity + 1);
    int n = m_API.X509_NAME_get_text_by_NID(m_Handle, kNidCommonName, buffer.chars(), static_cast<int>(capacity + 1));
    // For a 15-character common name, the first call with 12 bytes returns 11. The next call uses
    // 23 bytes and returns 15. A name of exactly 11 characters is read once more in the same way.
    if (n > 0 && static_cast<size_t>(n) == capacity) {
      capacity += 11;
      continue;
    }
    // No common name, or a library failure, leaves the empty string made above.
    if (n <= 0) {
      m_API.ERR_clear_error();
      return result;
    }
    char* p = buffer.chars();
    for (int i = 0; i < n; ++i)
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    result->assign(p, static_cast<size_t>(n));
    return result;
  }
}

bool Principal::operator==(Crypto::X509::Principal& other) {
  // The type is checked before the cast because only an OpenSSL principal's handle is an
  // X509_NAME.
  if (m_Handle == nullptr || other.getType() != Crypto::Provider::TypeOpenSSL) return false;
  const ossl::X509_NAME* theirs = static_cast<const ossl::X509_NAME*>(other.getHandle());
  return theirs != nullptr && m_API.X509_NAME_cmp(m_Handle, theirs) == 0;
}

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto
