#include "Crypto/SSL/LockwellCore/Util.hpp"

#include "duz/sstream"

namespace Crypto {
namespace SSL {
namespace LockwellCore {

void Util::getErrorDescription(duz::string& text, int& errorCode) {
  int32_t code = 0;
  m_API.SSL_API_get_last_error(&code);
  errorCode = code;
  duz::ostringstream number(m_Allocator);
  number << errorCode;
  text += "SSL error [";
  text += number.c_str();
  text += "]: ";

  // Without a BIO there is nothing to print into: the print and the read
  // are skipped rather than handed a handle the library did not make.
  LockwellCoreRAW::LWL_BIO* bio = nullptr;
  if (m_API.BIO_new(&bio, LockwellCoreRAW::LWL_BIO_MEMORY) == 1) {
    char buffer[1024];
    m_API.SSL_API_print_error(bio, 0);
    int32_t n = m_API.BIO_read(bio, buffer, sizeof buffer);
    if (n > 0) {
      if (n > 1023) n = 1023;
      buffer[n] = '\0';
      for (int32_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') buffer[i] = ',';
      text += buffer;
    }
    m_API.BIO_free_all(bio);
  }

  text += ", General error: ";
  duz::string general(m_Allocator);
  m_API.getLastErrorText(general);
  text += general;
}

}  // namespace LockwellCore
}  // namespace SSL
}  // namespace Crypto
