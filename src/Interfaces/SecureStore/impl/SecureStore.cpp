#include "Interfaces/SecureStore/impl/SecureStore.hpp"

#include <string.h>

#include "BasisClient/Diagnose/Raise.hpp"
#include "BasisClient/System/UX.hpp"
#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/exception"
#include "duz/string"
#include "sec/rng/rngxx.h"

namespace SecureStore {

namespace {

using Diagnose::raise;
typedef VELDRA_StringEncodingType E;

const char kSystemName[] = "KRO";
const char kRecordPrefix[] = "KRO/";
enum { NEW_KEY_SIZE = 24 };

int kernelRandom(unsigned char* buffer, unsigned length) { return Rng_PseudoRandomConvenience(buffer, length); }

testing::RandomSource s_randomSource = nullptr;  // null: kernelRandom

// "Secure store call failed: " and the storage's own text.
[[noreturn]] void handle_vuzo_error(const VUzoProcessingInfo* info) {
  const char* text = info != nullptr && info->pErrorText != nullptr ? info->pErrorText : "";
  duz::exception e(__FILE__, __LINE__, ERR_SECSTORE_SECURESTORE_CALL_FAILED);
  e << duz::msgarg_text("msg", text, false);
  duz::tThrow(e);
}

vuzo_zori_rc resultOf(const VUzoProcessingInfo* info) {
  // A call that could not even record its result counts as failed.
  return info != nullptr ? info->rc : VUZO_ZORI_RC_LOW_MEMORY;
}

// "KRO/" + the key in upper case + "/". Anything but an ASCII letter or
// digit raises 91003 (no locale decides what a letter is).
void buildPrefix(const char* key, duz::string& prefix) {
  if (key == nullptr) raise(ERR_SECSTORE_INVALID_KEY);
  prefix.assign(kRecordPrefix);
  for (const char* p = key; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      raise(ERR_SECSTORE_INVALID_KEY);
    prefix.append(1, c);
  }
  prefix.append(1, '/');
}

// Points the storage at the profile directory of the calling user.
void configureStore(const char* virtualhost) {
  duz::allocator& allocator = VELDRA::clientlib_allocator();
  duz::string path(allocator);
  const duz::string host(virtualhost != nullptr ? virtualhost : "", allocator);
  UserProfile::getUserProfilePath(path, host, true, false);
  // A path is bytes: handed over as the file names are to be opened.
  TAVO_VUzoZORiSetConfiguration(kSystemName, path.c_str(), path.c_str());
}

// Replaces out by a value as the storage hands it over (NUL-terminated
// UTF-8): Ascii when every character fits one byte, else UTF8 unchanged.
// Every copy of the value this makes is wiped before it is freed, and so is
// what out held before.
void storeValue(VELDRA::EncodedString& out, const char* value) {
  struct Wiped {
    VELDRA::EncodedString text;
    explicit Wiped(duz::allocator& a) : text(E::UTF8, a) {}
    ~Wiped() { text.wipe(); }
  } piece(out.getAllocator());
  piece.text.set(value, VELDRA_NTS, E::UTF8);
  out.wipe();
  out.clear(E::Ascii);
  if (!out.append(piece.text)) out.set(piece.text.buffer(), piece.text.length(), E::UTF8);
}

class GetRecordCall {
 public:
  GetRecordCall() : m_api(TAVO_VUzoZORiGetRecordAPIGet()) {
    if (m_api == nullptr) raise(ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED);
  }
  ~GetRecordCall() { TAVO_VUzoZORiGetRecordAPIRelease(m_api); }  // wipes the value
  GetRecordCall(const GetRecordCall&) = delete;
  GetRecordCall& operator=(const GetRecordCall&) = delete;
  TAVO_VUzoZORiGetRecordAPI* operator->() const { return m_api; }

 private:
  TAVO_VUzoZORiGetRecordAPI* m_api;
};

class ConvertCall {
 public:
  ConvertCall() : m_api(VUzoZORiConvertAPIGet()) {
    if (m_api == nullptr) raise(ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED);
  }
  ~ConvertCall() { VUzoZORiConvertAPIRelease(m_api); }
  ConvertCall(const ConvertCall&) = delete;
  ConvertCall& operator=(const ConvertCall&) = delete;
  VUzoZORiConvertAPI* operator->() const { return m_api; }

 private:
  VUzoZORiConvertAPI* m_api;
};

// Reads one record into out: true when found, false when the storage has no
// such record (out untouched); any other result raises 91005.
bool readRecord(const duz::string& name, VELDRA::EncodedString& out) {
  GetRecordCall call;
  call->in_pKey = name.c_str();
  TAVO_VUzoZORiGetRecord(call.operator->());
  switch (resultOf(call->out_pProcessingInfo)) {
    case VUZO_ZORI_RC_OK: storeValue(out, call->out_pValue != nullptr ? call->out_pValue : ""); return true;
    case VUZO_ZORI_RC_RECORD_NOT_FOUND: return false;
    default: handle_vuzo_error(call->out_pProcessingInfo);
  }
}

struct Field {
  const char* name;
  VELDRA::EncodedString* output;
  bool required;
};

// The record names are made before the first storage call, so a failing
// allocation leaves the store untouched.
bool readFields(const duz::string& prefix, const Field* fields, size_t count) {
  duz::allocator& allocator = VELDRA::clientlib_allocator();
  duz::string names[4] = {duz::string(allocator), duz::string(allocator), duz::string(allocator),
                          duz::string(allocator)};
  for (size_t i = 0; i < count; ++i) names[i].assign(prefix).append(fields[i].name);
  for (size_t i = 0; i < count; ++i)
    if (!readRecord(names[i], *fields[i].output) && fields[i].required) return false;
  return true;
}

}  // namespace

bool getLoginInformation(const char* key, const char* virtualhost, VELDRA::EncodedString& environment,
                         VELDRA::EncodedString& username, VELDRA::EncodedString& password,
                         VELDRA::EncodedString& database) {
  const System::UX::CancelHold hold;
  duz::string prefix(VELDRA::clientlib_allocator());
  buildPrefix(key, prefix);
  configureStore(virtualhost);
  const Field fields[] = {{"DB_CON_ENV", &environment, true},
                          {"DB_DATABASE_NAME", &database, false},
                          {"DB_USER", &username, true},
                          {"DB_PASSWORD", &password, true}};
  return readFields(prefix, fields, sizeof fields / sizeof fields[0]);
}

bool getKeyInformation(const char* key, const char* virtualhost, const char* systemuser,
                       VELDRA::EncodedString& environment, VELDRA::EncodedString& username,
                       VELDRA::EncodedString& database) {
  const System::UX::CancelHold hold;
  duz::allocator& allocator = VELDRA::clientlib_allocator();
  duz::string prefix(allocator);
  buildPrefix(key, prefix);
  if (systemuser != nullptr && *systemuser != '\0') {
    duz::string path(allocator);
    const duz::string user(systemuser, allocator), host(virtualhost != nullptr ? virtualhost : "", allocator);
    UserProfile::openUserProfilePath(path, user, host, true);  // raises 91007 on this platform
    TAVO_VUzoZORiSetConfiguration(kSystemName, path.c_str(), path.c_str());
  } else {
    configureStore(virtualhost);
  }
  const Field fields[] = {
      {"DB_CON_ENV", &environment, true}, {"DB_DATABASE_NAME", &database, false}, {"DB_USER", &username, true}};
  return readFields(prefix, fields, sizeof fields / sizeof fields[0]);
}

int changeKey() {
  const System::UX::CancelHold hold;
  ConvertCall call;
  struct Key {
    unsigned char bytes[NEW_KEY_SIZE];
    ~Key() { explicit_bzero(bytes, sizeof bytes); }
  } key;
  testing::RandomSource source = __atomic_load_n(&s_randomSource, __ATOMIC_ACQUIRE);
  if (source == nullptr) source = kernelRandom;
  if (source(key.bytes, NEW_KEY_SIZE) != 0) raise(ERR_SECSTORE_RNG_FAILED);
  call->in_pOldKey = nullptr;  // the store's current key
  call->in_pNewKey = key.bytes;
  VUzoZORiConvert(call.operator->());
  switch (resultOf(call->out_pProcessingInfo)) {
    case VUZO_ZORI_RC_OK: return call->out_numberRecordsSecureReadable;
    case VUZO_ZORI_RC_RECORD_NOT_FOUND: return 0;
    default: handle_vuzo_error(call->out_pProcessingInfo);
  }
}

namespace testing {
void setRandomSource(RandomSource source) { __atomic_store_n(&s_randomSource, source, __ATOMIC_RELEASE); }
}  // namespace testing

}  // namespace SecureStore
