// The TLS layer: started and asked for its errors, with memory BIOs to print
// them into. TLS contexts and connections are not offered.
#include <cstring>
#include <new>
#include <string>

#include "LockwellCore/Internal.hpp"

using namespace LockwellCoreRAW;

// A memory BIO: bytes holds everything written into it, and readPosition holds how much BIO_read
// has already handed out. The shown code only appends to bytes, so readPosition stays within
// bytes.size().
struct LockwellCoreRAW::LWL_BIO {
  std::string bytes;
  size_t readPosition = 0;
};

namespace {

// Records LWL_ERR_NOT_SUPPORTED as the TLS error that SSL_API_get_last_error reports, then also
// goes through lwl::notSupported and answers its result.
int32_t tlsNotSupported(const char* function) {
  lwl::setTlsError(LWL_ERR_NOT_SUPPORTED);
  return lwl::notSupported(function);
}

// For the functions whose result is a pointer: the same two records, then null in place of the
// code.
template <typename T>
T* tlsNotSupportedNull(const char* function) {
  tlsNotSupported(function);
  return nullptr;
}

}  // namespace

// Startup answers 1 and cleanup answers LWL_OK; neither touches any state here, so their order
// does not matter.
LWL_API int32_t SSL_API_startup(void) { return 1; }
LWL_API int32_t SSL_API_cleanup(void) { return LWL_OK; }

// Reports the code last stored by lwl::setTlsError, which the TLS entries below store, rather than
// the error that lwl::fail records.
LWL_API int32_t SSL_API_get_last_error(int32_t* code) {
  if (code == nullptr) return lwl::fail(LWL_ERR_ARGUMENT, "SSL_API_get_last_error", "no output address");
  *code = lwl::tlsError();
  return LWL_OK;
}

// Appends each line of lwl::errorLines to the BIO, each ending in a newline; the int argument is
// ignored. A later BIO_read picks the text up from its current read position.
LWL_API int32_t SSL_API_print_error(LWL_BIO* bio, int32_t) {
  if (bio == nullptr) return lwl::fail(LWL_ERR_ARGUMENT, "SSL_API_print_error", "no BIO");
  for (const std::string& line : lwl::errorLines()) bio->bytes += line + "\n";
  return LWL_OK;
}

// Answers 1 with a new empty memory BIO, or 0 with *bio left null. That happens for another type
// or a failed allocation, and also for a null output address, where no error is recorded.
LWL_API int32_t BIO_new(LWL_BIO** bio, int32_t type) {
  if (bio == nullptr) return 0;
  *bio = nullptr;
  if (type != LWL_BIO_MEMORY) {
    lwl::fail(LWL_ERR_NOT_SUPPORTED, "BIO_new", "only memory BIOs");
    return 0;
  }
  *bio = new (std::nothrow) LWL_BIO;
  if (*bio == nullptr) lwl::fail(LWL_ERR_NOMEMORY, "BIO_new", "out of memory");
  return *bio != nullptr ? 1 : 0;
}

// Copies at most size unread bytes and advances the read position; it answers 0 once everything is
// read and -1 for a bad argument. Example: with 10 bytes held and 4 already read, size 100 copies
// and answers 6.
LWL_API int32_t BIO_read(LWL_BIO* bio, void* buffer, int32_t size) {
  if (bio == nullptr || buffer == nullptr || size < 0) return -1;
  size_t n = bio->bytes.size() - bio->readPosition;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buffer, bio->bytes.data() + bio->readPosition, n);
  bio->readPosition += n;
  return static_cast<int32_t>(n);
}

// Deletes the BIO together with its bytes; a null bio is allowed, since delete of null does
// nothing.
LWL_API int32_t BIO_free_all(LWL_BIO* bio) {
  delete bio;
  return 1;
}

// These BIO calls only record that they are not supported; unlike the TLS entries below, they
// leave the TLS error as it was.
LWL_API int32_t BIO_free(LWL_BIO*) { return lwl::notSupported("BIO_free"); }
LWL_API int32_t BIO_write(LWL_BIO*, const void*, int32_t) { return lwl::notSupported("BIO_write"); }
LWL_API int32_t BIO_set_close_mode(LWL_BIO*, int32_t) { return lwl::notSupported("BIO_set_close_mode"); }
LWL_API int32_t BIO_pending_read(LWL_BIO*) { return lwl::notSupported("BIO_pending_read"); }

// No TLS context or connection can be made: each entry records not-supported both as the TLS error
// and as the general error, and fails. SSL_CTX_new and SSL_new answer null.
LWL_API int32_t SSL_CTX_free(LWL_SSL_CTX*) { return tlsNotSupported("SSL_CTX_free"); }
LWL_API LWL_SSL_CTX* SSL_CTX_new(void) { return tlsNotSupportedNull<LWL_SSL_CTX>("SSL_CTX_new"); }
LWL_API int32_t SSL_CTX_set_default_pse_by_name(LWL_SSL_CTX*, const char*) {
  return tlsNotSupported("SSL_CTX_set_default_pse_by_name");
}
LWL_API int32_t SSL_CTX_set_default_verify_mode(LWL_SSL_CTX*, int32_t) {
  return tlsNotSupported("SSL_CTX_set_default_verify_mode");
}
LWL_API int32_t SSL_CTX_set_default_cipher_suites(LWL_SSL_CTX*, const char*) {
  return tlsNotSupported("SSL_CTX_set_default_cipher_suites");
}
LWL_API int32_t SSL_CTX_get_default_cipher_suites(LWL_SSL_CTX*, char**) {
  return tlsNotSupported("SSL_CTX_get_default_cipher_suites");
}
LWL_API int32_t SSL_CTX_set_protocol_version_flags(LWL_SSL_CTX*, uint32_t) {
  return tlsNotSupported("SSL_CTX_set_protocol_version_flags");
}
LWL_API LWL_SSL* SSL_new(LWL_SSL_CTX*) { return tlsNotSupportedNull<LWL_SSL>("SSL_new"); }
LWL_API int32_t SSL_free(LWL_SSL*) { return tlsNotSupported("SSL_free"); }
LWL_API int32_t SSL_set_type(LWL_SSL*, int32_t) { return tlsNotSupported("SSL_set_type"); }
LWL_API int32_t SSL_set_bio(LWL_SSL*, LWL_BIO*, LWL_BIO*) { return tlsNotSupported("SSL_set_bio"); }
LWL_API int32_t SSL_set_fd(LWL_SSL*, int32_t) { return tlsNotSupported("SSL_set_fd"); }
LWL_API int32_t SSL_set_verify_mode(LWL_SSL*, int32_t) { return tlsNotSupported("SSL_set_verify_mode"); }
LWL_API int32_t SSL_check_last_io(LWL_SSL*) { return tlsNotSupported("SSL_check_last_io"); }
LWL_API int32_t SSL_get_state(LWL_SSL*) { return tlsNotSupported("SSL_get_state"); }
LWL_API int32_t SSL_get_nbio_state(LWL_SSL*) { return tlsNotSupported("SSL_get_nbio_state"); }
LWL_API int32_t SSL_accept(LWL_SSL*) { return tlsNotSupported("SSL_accept"); }
LWL_API int32_t SSL_connect(LWL_SSL*) { return tlsNotSupported("SSL_connect"); }
LWL_API int32_t SSL_shutdown(LWL_SSL*) { return tlsNotSupported("SSL_shutdown"); }
LWL_API int32_t SSL_read(LWL_SSL*, void*, int32_t) { return tlsNotSupported("SSL_read"); }
LWL_API int32_t SSL_write(LWL_SSL*, const void*, int32_t) { return tlsNotSupported("SSL_write"); }
LWL_API int32_t SSL_pending(LWL_SSL*) { return tlsNotSupported("SSL_pending"); }
LWL_API int32_t SSL_do_handshake(LWL_SSL*) { return tlsNotSupported("SSL_do_handshake"); }
LWL_API int32_t SSL_get_peer_certificates(LWL_SSL*, LWL_Certificates**) {
  return tlsNotSupported("SSL_get_peer_certificates");
}
LWL_API int32_t SSL_get_cipher_suite_used(LWL_SSL*, const char**) { return tlsNotSupported("SSL_get_cipher_suite_used"); }
LWL_API int32_t SSL_CIPHER_SUITE_get_name_info(const char*, char**) {
  return tlsNotSupported("SSL_CIPHER_SUITE_get_name_info");
}
LWL_API int32_t SSL_ctrl(LWL_SSL*, int32_t, int32_t, void*) { return tlsNotSupported("SSL_ctrl"); }
