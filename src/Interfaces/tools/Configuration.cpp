/*
 * Keeps the client's trace settings as plain-text records in the secure storage and answers the
 * Configuration getters and setters from them. Each record function runs its storage call inside
 * inProfileDirectory. That helper points the storage at the profile directory of the requested
 * user and host, runs the call, and gives up a directory opened for another user however the call
 * ends; a raised error becomes a profile path error text. Plain reads and writes go through
 * RTE_GetUserConfigString and RTE_PutUserConfigString. Read-modify-write goes through
 * RTE_UpdateUserConfigString, whose storage callback hands the current value to a RecordChange.
 * The name getters store a default first when the record is missing, and the full-name getters
 * then turn the name into an absolute path.
 */
#include "Interfaces/tools/Configuration.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "BasisClient/System/UX.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"
#include "duz/exception"
#include "duz/string"

namespace VELDRA {

// Each string and object built by the record functions below uses this allocator; every call
// returns the same internal global allocator.
duz::allocator& clientlib_allocator() { return duz::allocator::internal_global_allocator(); }

namespace {

// The record functions' text buffers: 256 bytes, texts cut to 255 characters.
const size_t kErrSize = 256;
// The exact text of a missing record: readWithDefault and getTraceFlags compare err against it
// with strcmp, so RTE_GetUserConfigString must produce it byte for byte.
const char kNotFound[] = "error profile not found";
// Stored as the TRACEFILENAME default exactly as written; nothing in this file replaces the '%p'.
const char kDefaultTraceFileName[] = "veldratrace-%p.prt";
const char kDefaultProfileFileName[] = "veldraprofile-%p.prt";
// setFileName refuses names of this many characters or more, and the full-name getters clamp their
// output length to it.
const size_t kMaxFileName = 1024;

// Copies at most size - 1 bytes and always terminates; a null destination or a zero size copies
// nothing. For example, size 4 and text "abcdef" give "abc". text itself must not be null.
void copyText(char* dest, size_t size, const char* text) {
  if (dest == nullptr || size == 0) return;
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(dest, text, n);
  dest[n] = '\0';
}

const char* componentOrDefault(const char* component) {
  // Null and empty both map to "VELDRA", so they build the same record key and read the same
  // record.
  return component == nullptr || *component == '\0' ? "VELDRA" : component;
}

bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// "profile path error: " + the first message of e, expanded, at most 255
// characters in all.
void profilePathError(const duz::exception& e, char* err) {
  // Stays empty when e has no message, which selects the fallback text below.
  char message[kErrSize] = "";
  duz::message_iterator first = e.begin();  // marks the error processed
  if (first != e.end()) first.expand(message, sizeof(message));
  // Twice the record size, so the prefix plus a full 255-character message fits before copyText
  // cuts the whole to 255 characters.
  char text[kErrSize * 2];
  snprintf(text, sizeof(text), "profile path error: %s", *message != '\0' ? message : "Unknown error (no message)");
  // err is taken to be kErrSize bytes, the size of every err buffer the record functions receive.
  copyText(err, kErrSize, text);
}

// Releases a call block however the scope is left.
template <class API, void (*Release)(API*)>
struct CallBlock {
  // Null when the Get call gave no block; the destructor then releases nothing, and the callers
  // test it before filling the block.
  API* api;
  ~CallBlock() {
    if (api != nullptr) Release(api);
  }
};

// The profile directory of user (null/empty: the calling user) and vhost,
// with the secure storage configured for it. Raises the directory's errors;
// opened is set when another user's directory was opened.
void configureStorage(const char* user, const char* vhost, bool& opened) {
  duz::allocator& a = clientlib_allocator();
  duz::string path(a), host(vhost != nullptr ? vhost : "", a);
  if (!isEmpty(user)) {
    duz::string name(user, a);
    SecureStore::UserProfile::openUserProfilePath(path, name, host, false);
    // Set only after openUserProfilePath returned, so a throw from the open leaves opened false
    // and closeOpened does nothing.
    opened = true;
  } else {
    SecureStore::UserProfile::getUserProfilePath(path, host, false, false);
  }
  // The same path goes in both directory arguments. This configuration is process-wide, which is
  // why callers serialise their record calls.
  TAVO_VUzoZORiSetConfiguration("KRO", path.c_str(), path.c_str());
}

void closeOpened(const char* user, const char* vhost, bool& opened) {
  if (!opened) return;
  // Cleared before closing, so if this close throws, the second closeOpened in
  // inProfileDirectory's catch returns at once instead of closing again.
  opened = false;
  duz::allocator& a = clientlib_allocator();
  SecureStore::UserProfile::closeUserProfilePath(duz::string(user, a), duz::string(vhost != nullptr ? vhost : "", a),
                                                 false);
}

// Runs call with the secure storage configured for the profile directory of
// user and vhost, giving up another user's directory afterwards however the
// call ends. A raised error (of the directory, mostly) becomes the profile
// path error in err: false then.
template <class Call>
bool inProfileDirectory(const char* user, const char* vhost, char* err, Call call) {
  bool opened = false;
  try {
    configureStorage(user, vhost, opened);
    call();
    // A throw from this close lands in the catch below like an error of the call, and false is
    // returned with that error's text.
    closeOpened(user, vhost, opened);
    return true;
  } catch (const duz::exception& e) {
    try {
      closeOpened(user, vhost, opened);
    } catch (const duz::exception& again) {
      again.mark_processed();
    }
    profilePathError(e, err);
    return false;
  }
}

// Example: component null and regKey "TRACEFLAGS" give "KRO/VELDRA/TRACEFLAGS".
void recordKey(duz::string& key, const char* component, const char* regKey) {
  key.assign("KRO/");
  key += componentOrDefault(component);
  key += "/";
  key += regKey;
}

// A file name typed as UTF-8 stays as it is; other bytes count as
// one-byte characters and are converted to UTF-8.
void appendValue(EncodedString& value, const char* text) {
  size_t characters = 0, bytes = 0;
  bool terminated = false, corrupted = false, incomplete = false;
  const size_t length = strlen(text);
  // The text counts as UTF-8 only when stringInfo reports success and also counted all length
  // bytes; otherwise it is appended as Ascii for EncodedString to convert.
  const bool utf8 = !support::UC::stringInfo(support::UC::CHAR_ENCODING_UTF8, text, length, true, &characters,
                                             &bytes, &terminated, &corrupted, &incomplete) &&
                    bytes == length;
  value.append(text, utf8 ? VELDRA_StringEncodingType::UTF8 : VELDRA_StringEncodingType::Ascii, VELDRA_Length(length));
}

int readRecord(const char* user, const char* component, const char* setting, const char* vhost, char* value,
               size_t length, char* err) {
  // The result is 1 on success, else 0 with the reason in err. The string "dummy" fills the unused
  // configfile parameter.
  int inires = 0;
  RTE_GetUserConfigString(user, "dummy", componentOrDefault(component), setting, vhost, value, int(length), err,
                          inires);
  return inires;
}

int writeRecord(const char* user, const char* component, const char* setting, const char* vhost,
                const char* value, char* err) {
  int inires = 0;
  RTE_PutUserConfigString(user, "dummy", componentOrDefault(component), setting, vhost, value, err, inires);
  return inires;
}

// Stores a value only while the record is missing.
class DefaultWhenMissing : public RecordChange {
 public:
  explicit DefaultWhenMissing(const char* value) : value_(value) {}
  bool apply(const char* current, duz::string& changed) override {
    // A present record, even one holding an empty string, wins over the default; only a null
    // current means missing.
    if (current != nullptr) return false;
    changed.assign(value_);
    return true;
  }

 private:
  // Not owned: it points at the caller's default string, which must outlive the update call.
  const char* value_;
};

// Reads setting, storing defaultValue first when the record is missing.
// Any other failure is returned as it is: a transient error must not
// overwrite the user's setting, nor may a default overwrite a value another
// console stored since the read.
int readWithDefault(const char* user, const char* component, const char* vhost, const char* setting,
                    const char* defaultValue, char* value, size_t length, char* errtext, size_t errtextlength) {
  // Cleared first so that a failure with room in the buffer leaves "" behind rather than old
  // contents.
  if (length != 0) *value = '\0';
  char err[kErrSize] = "";
  // A successful first read returns at once and the stored value is never touched.
  if (readRecord(user, component, setting, vhost, value, length, err) == 1) return 0;
  DefaultWhenMissing change(defaultValue);
  int stored = 0;
  bool readFailed = false;
  // Only the exact missing-record text starts the update. Any other failure skips it, leaving
  // stored at 0, and falls through to the error return below with that failure's text.
  if (strcmp(err, kNotFound) == 0)
    RTE_UpdateUserConfigString(user, componentOrDefault(component), setting, vhost, change, err, stored, readFailed);
  // After storing, the value is read back rather than copied from the default, so a value another
  // console stored first is what the caller gets. err then holds the text of the update or of the
  // second read.
  if (!stored || !readRecord(user, component, setting, vhost, value, length, err)) {
    copyText(errtext, errtextlength, err);
    return 1;
  }
  return 0;
}

int setFileName(const char* user, const char* component, const char* vhost, const char* setting,
                const char* filename, char* errortext, size_t errortextlength) {
  // Refused without writing anything to errortext.
  if (filename == nullptr || strlen(filename) >= kMaxFileName) return 1;
  char err[kErrSize] = "";
  // writeRecord returns the storage's 1 for success, which is turned into this function's 0.
  if (writeRecord(user, component, setting, vhost, filename, err)) return 0;
  copyText(errortext, errortextlength, err);
  return 1;
}

}  // namespace

void RTE_PutUserConfigString(const char* user, const char*, const char* component, const char* regKey,
                             const char* vhost, const char* defaultFileName, char* err, int& inires) {
  // Held for the whole call: per the header, a thread cancel is acted on only after the record
  // function returns, with no file left open.
  const System::UX::CancelHold hold;
  // Starts at 1, and each failure path sets it to 0, because the lambda below cannot return a
  // value.
  inires = 1;
  const bool done = inProfileDirectory(user, vhost, err, [&] {
    duz::string key(clientlib_allocator());
    recordKey(key, component, regKey);
    EncodedString value(VELDRA_StringEncodingType::UTF8, clientlib_allocator());
    // A null value is stored as an empty string.
    appendValue(value, defaultFileName != nullptr ? defaultFileName : "");
    CallBlock<TAVO_VUzoZORiPutRecordAPI, TAVO_VUzoZORiPutRecordAPIRelease> call{TAVO_VUzoZORiPutRecordAPIGet()};
    if (call.api != nullptr) {
      call.api->in_pKey = key.c_str();
      call.api->in_pValue = value.buffer();
      call.api->in_storePlaintext = true;
      TAVO_VUzoZORiPutRecord(call.api);
    }
    // A missing block, missing processing info and a non-OK code all give the same "error putuser"
    // text.
    if (call.api == nullptr || call.api->out_pProcessingInfo == nullptr ||
        call.api->out_pProcessingInfo->rc != VUZO_ZORI_RC_OK) {
      copyText(err, kErrSize, "error putuser");
      inires = 0;
    }
  });
  // On a raised error, inProfileDirectory has already written the profile path error into err.
  if (!done) inires = 0;
}

void RTE_GetUserConfigString(const char* user, const char*, const char* component, const char* regKey,
                             const char* vhost, char* filename, int len, char* err, int& inires) {
  const System::UX::CancelHold hold;
  inires = 1;
  const bool done = inProfileDirectory(user, vhost, err, [&] {
    duz::string key(clientlib_allocator());
    recordKey(key, component, regKey);
    CallBlock<TAVO_VUzoZORiGetRecordAPI, TAVO_VUzoZORiGetRecordAPIRelease> call{TAVO_VUzoZORiGetRecordAPIGet()};
    if (call.api != nullptr) {
      call.api->in_pKey = key.c_str();
      TAVO_VUzoZORiGetRecord(call.api);
    }
    if (call.api == nullptr || call.api->out_pProcessingInfo == nullptr) {
      copyText(err, kErrSize, "error getuser");
      inires = 0;
      return;
    }
    // Only read after the null checks above, which return early with "error getuser".
    const vuzo_zori_rc rc = call.api->out_pProcessingInfo->rc;
    if (rc == VUZO_ZORI_RC_OK) {
      // Cut byte-wise to the buffer, always terminated.
      if (len > 0) copyText(filename, size_t(len), call.api->out_pValue != nullptr ? call.api->out_pValue : "");
    } else {
      // RECORD_NOT_FOUND maps to kNotFound, the text readWithDefault and getTraceFlags test for;
      // every other code gives "error getuser".
      copyText(err, kErrSize, rc == VUZO_ZORI_RC_RECORD_NOT_FOUND ? kNotFound : "error getuser");
      inires = 0;
    }
  });
  if (!done) inires = 0;
}

namespace {

// The bridge from the storage's update call to a RecordChange: the new value
// is converted as a written value is, and nothing raised crosses the
// storage's code.
struct UpdateContext {
  RecordChange* change;
  EncodedString* value;
  // Set by applyChange when apply or the conversion raised. It is checked after the put call,
  // because the storage itself only sees a null changed value.
  bool failed;
};

// The storage calls this during the put with the current value, which is null when there is no
// record. *changedValue stays null unless apply returns true. It then points into value's buffer,
// which stays valid because value lives in the update's lambda until the put returns.
void applyChange(void* context, const char* current, const char** changedValue) {
  UpdateContext& c = *static_cast<UpdateContext*>(context);
  *changedValue = nullptr;
  try {
    duz::string changed(clientlib_allocator());
    if (!c.change->apply(current, changed)) return;
    appendValue(*c.value, changed.c_str());
    *changedValue = c.value->buffer();
  } catch (const duz::exception& e) {
    // Marked processed here, because nothing raised may unwind through the storage's code.
    e.mark_processed();
    c.failed = true;
  } catch (...) {
    // Any other exception is swallowed for the same reason and only recorded as a failure.
    c.failed = true;
  }
}

}  // namespace

void RTE_UpdateUserConfigString(const char* user, const char* component, const char* regKey, const char* vhost,
                                RecordChange& change, char* err, int& inires, bool& readFailed) {
  const System::UX::CancelHold hold;
  inires = 1;
  readFailed = false;
  const bool done = inProfileDirectory(user, vhost, err, [&] {
    duz::string key(clientlib_allocator());
    recordKey(key, component, regKey);
    EncodedString value(VELDRA_StringEncodingType::UTF8, clientlib_allocator());
    UpdateContext context{&change, &value, false};
    CallBlock<TAVO_VUzoZORiPutRecordAPI, TAVO_VUzoZORiPutRecordAPIRelease> call{TAVO_VUzoZORiPutRecordAPIGet()};
    if (call.api != nullptr) {
      call.api->in_pKey = key.c_str();
      call.api->in_storePlaintext = true;
      // The storage calls applyChange with &context between its read and its write, while holding
      // its update lock.
      call.api->internalOpaque->in_pUpdate = applyChange;
      call.api->internalOpaque->in_pUpdateContext = &context;
      TAVO_VUzoZORiPutRecord(call.api);
    }
    if (call.api == nullptr || call.api->out_pProcessingInfo == nullptr ||
        call.api->out_pProcessingInfo->rc != VUZO_ZORI_RC_OK || context.failed) {
      // out_readFailed tells a failed read from a failed write. With no block at all, readFailed
      // stays false and the text is "error putuser".
      readFailed = call.api != nullptr && call.api->internalOpaque->out_readFailed;
      copyText(err, kErrSize, readFailed ? "error getuser" : "error putuser");
      inires = 0;
    }
  });
  // A profile path error counts as a failed read, so callers handle it like an unreadable record.
  if (!done) {
    inires = 0;
    readFailed = true;
  }
}

int Configuration::changeTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                    RecordChange& change, char* errortext, size_t errortextlength,
                                    bool& readFailed) {
  char err[kErrSize] = "";
  int inires = 0;
  RTE_UpdateUserConfigString(user, componentOrDefault(component), "TRACEFLAGS", virtualhostname, change, err,
                             inires, readFailed);
  // Turns the storage's 1 for success into this class's 0.
  if (inires == 1) return 0;
  copyText(errortext, errortextlength, err);
  return 1;
}

int Configuration::setTraceFlags(const char* user, const char* component, const char* virtualhostname,
                                 const char* flags, char* errortext, size_t errortextlength) {
  char err[kErrSize] = "";
  // writeRecord's 1 means stored, so it returns this class's 0.
  if (writeRecord(user, component, "TRACEFLAGS", virtualhostname, flags, err)) return 0;
  copyText(errortext, errortextlength, err);
  return 1;
}

int Configuration::getTraceFlags(const char* user, const char* component, const char* virtualhostname, char* flags,
                                 size_t length, char* errortext, size_t errortextlength) {
  char err[kErrSize] = "";
  if (readRecord(user, component, "TRACEFLAGS", virtualhostname, flags, length, err)) return 0;
  copyText(errortext, errortextlength, err);
  // A missing record is a success with an empty string. Because the test reads errortext, a null
  // errortext or a zero errortextlength makes a missing record return 1.
  if (errortext != nullptr && errortextlength != 0 && strcmp(errortext, kNotFound) == 0) {
    if (length != 0) *flags = '\0';
    return 0;
  }
  return 1;
}

int Configuration::setTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                    const char* filename, char* errortext, size_t errortextlength) {
  return setFileName(user, component, virtualhostname, "TRACEFILENAME", filename, errortext, errortextlength);
}

int Configuration::setProfileFileName(const char* user, const char* component, const char* virtualhostname,
                                      const char* filename, char* errortext, size_t errortextlength) {
  return setFileName(user, component, virtualhostname, "PROFILEFILENAME", filename, errortext, errortextlength);
}

int Configuration::getTraceFileName(const char* user, const char* component, const char* virtualhost,
                                    char* filename, size_t length, char* errtext, size_t errtextlength) {
  return readWithDefault(user, component, virtualhost, "TRACEFILENAME", kDefaultTraceFileName, filename, length,
                         errtext, errtextlength);
}

int Configuration::getFullTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                        char* filename, size_t length, char* errortext, size_t errortextlength) {
  char name[kMaxFileName];
  // Clamps length so the read fits name; the clamped value is also the output size passed on to
  // getFullFileName.
  if (length > sizeof(name)) length = sizeof(name);
  if (readWithDefault(user, component, virtualhostname, "TRACEFILENAME", kDefaultTraceFileName, name, length,
                      errortext, errortextlength) != 0)
    return 1;
  // Only reached after a successful read, so name holds the stored name or the default just
  // stored.
  return getFullFileName(user, component, virtualhostname, name, filename, length, errortext, errortextlength);
}

int Configuration::getFullProfileFileName(const char* user, const char* component, const char* virtualhostname,
                                          char* filename, size_t length, char* errortext,
                                          size_t errortextlength) {
  char name[kMaxFileName];
  if (length > sizeof(name)) length = sizeof(name);
  if (readWithDefault(user, component, virtualhostname, "PROFILEFILENAME", kDefaultProfileFileName, name, length,
                      errortext, errortextlength) != 0)
    return 1;
  return getFullFileName(user, component, virtualhostname, name, filename, length, errortext, errortextlength);
}

int Configuration::getSharedMemoryName(const char* user, const char* component, const char* virtualhostname,
                                       char* filename, size_t length, char* errortext, size_t errortextlength) {
  // The default: the component in lower case (its first 118 characters)
  // followed by "trace.shm".
  const char* c = componentOrDefault(component);
  // 118 characters plus the 9 of "trace.shm" plus the terminator fill exactly 128 bytes. Example:
  // component "ODBC" gives "odbctrace.shm".
  char defaultName[128];
  size_t n = 0;
  for (; c[n] != '\0' && n < 118; ++n) defaultName[n] = char(tolower(static_cast<unsigned char>(c[n])));
  strcpy(defaultName + n, "trace.shm");
  // The raw component is passed, and readWithDefault applies the same "VELDRA" default when
  // building the key.
  return readWithDefault(user, component, virtualhostname, "TRACESHAREDMEMORY", defaultName, filename, length,
                         errortext, errortextlength);
}

int Configuration::getFullSharedMemoryName(const char* user, const char* component, const char* virtualhostname,
                                           char* sharedmemoryname, size_t length, char* errortext,
                                           size_t errortextlength) {
  char name[kMaxFileName];
  // Zeroed so that with length 0, when the read writes nothing, name[0] is '\0' and the '/' test
  // fails.
  memset(name, 0, sizeof(name));
  if (length > sizeof(name)) length = sizeof(name);
  // Only an absolute name is accepted; a relative one gives 1 with no text set here.
  if (getSharedMemoryName(user, component, virtualhostname, name, length, errortext, errortextlength) != 0 ||
      name[0] != '/')
    return 1;
  // length is already clamped to 1024, so the copy never reads past name.
  copyText(sharedmemoryname, length, name);
  return 0;
}

int Configuration::getFullFileName(const char*, const char*, const char*, const char* tmpfilename, char* filename,
                                   size_t length, char*, size_t) {
  // user, component, host and the error text are ignored, so a failure here never sets errortext.
  if (tmpfilename == nullptr) return 1;
  if (tmpfilename[0] == '/') {
    copyText(filename, length, tmpfilename);
    return 0;
  }
  // Only "./" and ".\" are expanded; names such as "../x", "x" or ".x" are refused.
  if (tmpfilename[0] != '.' || (tmpfilename[1] != '/' && tmpfilename[1] != '\\')) return 1;
  char directory[512];
  // The working directory must fit 512 bytes, or getcwd fails and so does this function.
  if (getcwd(directory, sizeof(directory)) == nullptr) return 1;
  const size_t dirLength = strlen(directory);
  const char* rest = tmpfilename + 2;
  // The check counts the two-character prefix that gets dropped, which leaves room for an added
  // separator. Example: directory "/home/u" (7 characters) and "./t.prt" (7) need length 15, while
  // "/home/u/t.prt" takes 14 bytes with its terminator.
  if (dirLength + strlen(tmpfilename) + 1 > length) return 1;
  // No separator is added when the directory already ends in '/', as the root "/" does.
  const bool slash = dirLength > 0 && directory[dirLength - 1] == '/';
  snprintf(filename, length, "%s%s%s", directory, slash ? "" : "/", rest);
  return 0;
}

}  // namespace VELDRA
