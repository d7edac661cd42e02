// Crypto::Provider::StoreFile: a key or trust store file of the OpenSSL
// family, read into memory before the library sees it.
//
// The library's own file functions (SSL_CTX_use_certificate_chain_file,
// SSL_CTX_load_verify_locations, BIO_new_file, ...) open and read the name
// inside a guarded call (CallGuard.hpp): a FIFO that nobody writes, a device
// or a terminal there would hold every fork of the process, and with it the
// TLS calls of every other thread, for as long as the read waits. A store
// file is therefore opened here without blocking, taken only when it is a
// regular file, and read whole outside any call; the library reads the
// bytes from memory (open).
//
// The library never asks for a passphrase either: every PEM read and every
// TLS context gets refusePassphrase, so an encrypted private key fails at
// once instead of the library prompting on the terminal or reading standard
// input.
#ifndef CRYPTO_PROVIDER_OPENSSL_STOREFILE_HPP
#define CRYPTO_PROVIDER_OPENSSL_STOREFILE_HPP

#include <cstddef>

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"

namespace Crypto {
namespace Provider {

class StoreFile {
 public:
  enum Status {
    Read,        // the bytes are held
    Missing,     // no name, or the name cannot be opened or read
    NotRegular,  // a FIFO, a device, a directory, a socket: never opened for reading
    TooLarge     // more than kMaxBytes
  };
  // The most a store file may hold: far beyond any key store or bundle of
  // trusted certificates.
  static const size_t kMaxBytes = 16 * 1024 * 1024;

  StoreFile();
  // Wipes the bytes: a key store holds a private key.
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Reads the file name names (links followed), replacing what was held.
  // Never waits on anything but the file system: a name that is not a
  // regular file is refused from its status, and again from the descriptor,
  // which is opened without blocking and without becoming a controlling
  // terminal. A file that grows while it is read is refused beyond
  // kMaxBytes. Acts on no cancel (pthread_cancel).
  Status read(const char* name);
  Status status() const { return m_Status; }
  // "cannot be found", "is not a regular file", "is larger than 16777216
  // bytes" (for Read: "").
  static const char* describe(Status status);

  // A read-only memory BIO over the bytes (BIO_new_mem_buf), to be freed
  // with BIO_free before this object goes; null when nothing was read or the
  // library makes none.
  ossl::BIO* open(OpenSSL& api) const;

  // Test seams, not for production use: points where a test may act in the
  // thread of a read (swap the name, grow the file, spoil the descriptor).
  enum Seam {
    NameChecked,  // stat found a regular file at name, not yet opened; fd -1
    BytesRead     // a read of fd gave bytes and the next read follows
  };
  typedef void (*SeamHook)(Seam seam, const char* name, int fd);
  // Called at each seam of every read of the process (null: none).
  static void setSeamHook(SeamHook hook);

 private:
  Crypto::Buffer m_Bytes;
  Status m_Status;
};

// The passphrase callback (pem_password_cb) given to the library: no
// passphrase, ever. data, when not null, is a bool set to true: the library
// asked, the key it read is encrypted.
int refusePassphrase(char* buffer, int size, int rwflag, void* data);

}  // namespace Provider
}  // namespace Crypto

#endif
