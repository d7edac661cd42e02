// Runs the secure store's operations over arbitrary file contents: the data
// file, the key file, the lock file and the two backups of a convert are
// written from the input into a store folder of their own, then list, get,
// put, convert and the forced lock removal run on them in an order the input
// picks (a file written by a damaged disk or another program is outside
// input). Oracles: every result is one the operation documents, and a
// failure comes with its text; the store's memory accounting stays
// clean; a list has a key for every line; a value put is got back; after a
// successful convert the store lists without error, with no deleted record.
//
// Input: one byte of operations, one byte saying which files exist, then
// for each of the five files a 16-bit little-endian length and its bytes,
// then a record key up to a NUL and the value to put.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Interfaces/SecureStore/impl/rezozeve_internal.h"
#include "support/check.h"

using fuzzcheck::require;

namespace {

std::string gDir;
const char* const kExtensions[] = {"DAT", "KEY", "LCK", "DA_", "KE_"};

std::string path(const char* extension) { return gDir + "/ZORI_FZZ." + extension; }

void writeFile(const std::string& name, const std::string& bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "the fuzz folder takes a file");
  require(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "the fuzz folder takes the bytes");
  ::close(fd);
}

// Empties the store folder, temporary files included.
void clearFolder() {
  DIR* dir = ::opendir(gDir.c_str());
  require(dir != nullptr, "the fuzz folder opens");
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ::unlinkat(::dirfd(dir), e->d_name, 0);
  ::closedir(dir);
}

void requireText(const VUzoProcessingInfo* info, const char* what) {
  require(info != nullptr, what);
  if (info->rc < 0) require(info->pErrorText != nullptr && info->pErrorText[0] != '\0', "a failure comes with its text");
}

bool inSet(int rc, std::initializer_list<int> set) {
  for (int v : set)
    if (rc == v) return true;
  return false;
}

int list(bool checkClean) {
  VUzoZORiListRecordsAPI* api = VUzoZORiListRecordsAPIGet();
  require(api != nullptr, "list block");
  VUzoZORiListRecords(api);
  requireText(api->out_pProcessingInfo, "list result");
  const int rc = api->out_pProcessingInfo->rc;
  require(inSet(rc, {0, -2, -5, -6, -9}), "list: a documented result");
  if (rc == 0)
    for (size_t i = 0; i < api->out_numberActiveRecords; ++i) {
      const VUzoZORiListRecordLine& l = api->out_pRecords[i];
      require(l.pKey != nullptr, "list: every line has its key");
      require(l.status >= VUZO_ZORI_RECORD_STATUS_OK_TEXT_PLAIN && l.status <= VUZO_ZORI_RECORD_STATUS_ERROR,
              "list: a known status");
      if (checkClean) require(l.status != VUZO_ZORI_RECORD_STATUS_ERROR, "list after convert: no damaged record");
    }
  if (checkClean) require(rc == 0 && api->out_numberDeletedRecords == 0, "list after convert: clean");
  VUzoZORiListRecordsAPIRelease(api);
  return rc;
}

struct Got {
  int rc;
  std::string value;
};

Got get(const std::string& key) {
  TAVO_VUzoZORiGetRecordAPI* api = TAVO_VUzoZORiGetRecordAPIGet();
  require(api != nullptr, "get block");
  api->in_pKey = key.c_str();
  api->internalOpaque->in_noRepeatForCorruptFile = true;
  TAVO_VUzoZORiGetRecord(api);
  requireText(api->out_pProcessingInfo, "get result");
  Got g{api->out_pProcessingInfo->rc, {}};
  require(inSet(g.rc, {0, 1, -1, -2, -5, -6, -9}), "get: a documented result");
  if (g.rc == 0) {
    if (api->out_isBinary)
      g.value.assign(reinterpret_cast<const char*>(api->out_pValueX), api->out_pValueXLen);
    else
      g.value = api->out_pValue;
  }
  TAVO_VUzoZORiGetRecordAPIRelease(api);
  return g;
}

int put(const std::string& key, const std::string& value, bool plaintext) {
  TAVO_VUzoZORiPutRecordAPI* api = TAVO_VUzoZORiPutRecordAPIGet();
  require(api != nullptr, "put block");
  api->in_pKey = key.c_str();
  api->in_isBinary = true;
  api->in_pValueX = reinterpret_cast<const unsigned char*>(value.data());
  api->in_pValueXLen = value.size();
  api->in_storePlaintext = plaintext;
  TAVO_VUzoZORiPutRecord(api);
  requireText(api->out_pProcessingInfo, "put result");
  const int rc = api->out_pProcessingInfo->rc;
  require(inSet(rc, {0, 1, 2, 3, -1, -2, -3, -6, -8, -9}), "put: a documented result");
  TAVO_VUzoZORiPutRecordAPIRelease(api);
  return rc;
}

int convert(bool newKey) {
  static const unsigned char kNewKey[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  VUzoZORiConvertAPI* api = VUzoZORiConvertAPIGet();
  require(api != nullptr, "convert block");
  api->in_pNewKey = newKey ? kNewKey : nullptr;
  VUzoZORiConvert(api);
  requireText(api->out_pProcessingInfo, "convert result");
  const int rc = api->out_pProcessingInfo->rc;
  require(inSet(rc, {0, 2, 3, -2, -3, -5, -6, -8, -9}), "convert: a documented result");
  if (rc == 0)
    require(api->out_numberRecordsPlain >= 0 && api->out_numberRecordsSecureReadable >= 0 &&
                api->out_numberRecordsSecureNotReadable >= 0,
            "convert: counts");
  VUzoZORiConvertAPIRelease(api);
  return rc;
}

int removeLock() {
  VUzoZORiRemoveLockAPI* api = VUzoZORiRemoveLockAPIGet();
  require(api != nullptr, "remove lock block");
  VUzoZORiRemoveLock(api);
  require(api->out_pProcessingInfo != nullptr, "remove lock result");
  const int rc = api->out_pProcessingInfo->rc;
  require(inSet(rc, {0, -2, -6, -7, -9}), "remove lock: a documented result");
  VUzoZORiRemoveLockAPIRelease(api);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = fuzzcheck::temporaryFolder();
  rezozeve_disableEnvironmentEvaluation();
  TAVO_VUzoZORiSetConfiguration("FZZ", gDir.c_str(), gDir.c_str());
  rezozeve_testSetRetryWait(0);
  rezozeve_activateMemoryCheck(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 300000) return 0;
  fuzzcheck::Input in(data, size);
  const std::uint8_t ops = in.byte();
  const std::uint8_t present = in.byte();
  clearFolder();
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = in.bytes(in.u16());
    if (present & (1u << i)) writeFile(path(kExtensions[i]), bytes);
  }
  std::string key = in.until(0);
  if (key.empty()) key = "KEY";
  const std::string value = in.rest();

  list(false);
  if (ops & 1) get(key);
  if (ops & 2) {
    const bool plaintext = (ops & 4) != 0;
    if (put(key, value, plaintext) == 0) {
      const Got g = get(key);
      require(g.rc == 0 && g.value == value, "a value put is got back");
    }
  }
  if (ops & 8) {
    if (convert((ops & 16) != 0) == 0) list(true);
  }
  if (ops & 32) removeLock();
  if (ops & 64) get(key);
  require(!rezozeve_checkMemoryState(), "the store's memory accounting stays clean");
  return 0;
}
