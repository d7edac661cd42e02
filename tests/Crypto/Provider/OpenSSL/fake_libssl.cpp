// The entry points of the stand-in TLS libraries that answer something: the
// version, and for the legacy form the lock count and the callbacks it is
// given (read back by the tests through fake_locking_callback and
// fake_id_callback).
extern "C" {

#if defined(FAKE_LIBSSL_CURRENT)
unsigned long OpenSSL_version_num() { return 0x30000020UL; }
const char* OpenSSL_version(int) { return "Fake 3.0.2"; }
#else
typedef void (*LockingCallback)(int, int, const char*, int);
typedef unsigned long (*IdCallback)();
static LockingCallback s_locking = 0;
static IdCallback s_id = 0;

const char* SSLeay_version(int) { return "Fake 1.0.2"; }
int CRYPTO_num_locks() { return 3; }
void CRYPTO_set_locking_callback(LockingCallback f) { s_locking = f; }
void CRYPTO_set_id_callback(IdCallback f) { s_id = f; }
LockingCallback fake_locking_callback() { return s_locking; }
IdCallback fake_id_callback() { return s_id; }
#endif
}
