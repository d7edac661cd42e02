// Walks arbitrary bytes as the secure store's data file image (in a heap
// block of exactly their size) and opens every record the walk hands over.
// Oracles: the walk hands over exactly the records a plain model of the
// format finds, in order, each lying inside the image, and ends as the model
// says; opening a record gives one of its documented results and a value
// only on success. With the first byte's low bit set the record HMACs are
// made right first, so that the payload readers are reached. A value taken
// from the input is stored as a payload (plain and encrypted) and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/SecureStore/impl/rezozeve_records.h"
#include "support/check.h"

using fuzzcheck::require;
using namespace zori;

namespace {

struct Walk {
  std::vector<size_t> starts;
  size_t wholeEnd = 0;
  bool ended = false;
  vuzo_zori_rc rc = VUZO_ZORI_RC_OK;
};

// The format: records of a 24-byte header ("VUzoZORiData", big-endian
// length, type 1) and a 152-byte data header; a record that runs past the
// end is a torn append unless a preamble follows its header.
Walk model(const std::uint8_t* p, size_t n) {
  Walk w;
  size_t pos = 0;
  while (n - pos >= kRecHeaderSize) {
    const std::uint8_t* h = p + pos;
    const std::uint32_t length = get_be32(h + 12);
    if (std::memcmp(h, "VUzoZORiData", 12) != 0 || length > kMaxRecordLength || h[16] != 1 ||
        length < kRecordHeadersSize) {
      w.rc = VUZO_ZORI_RC_FILE_CORRUPTION;
      return w;
    }
    if (length > n - pos) {
      const std::string rest(reinterpret_cast<const char*>(h + kRecHeaderSize), n - pos - kRecHeaderSize);
      if (rest.find("VUzoZORiData") != std::string::npos) {
        w.rc = VUZO_ZORI_RC_FILE_CORRUPTION;
        return w;
      }
      break;
    }
    w.starts.push_back(pos);
    pos += length;
  }
  w.ended = true;
  w.wholeEnd = pos;
  return w;
}

struct Comm {
  const std::uint8_t* image;
  size_t size;
  Walk seen;
};

void callback(const rezozeveRecordView* r, size_t wholeEnd, void* pComm, bool*, vuzo_zori_rc*) {
  Comm& c = *static_cast<Comm*>(pComm);
  if (r == nullptr) {
    c.seen.ended = true;
    c.seen.wholeEnd = wholeEnd;
    return;
  }
  require(r->start < c.size && r->recordLength <= c.size - r->start, "record inside the image");
  require(r->pDataHeader == c.image + r->start + kRecHeaderSize, "data header place");
  require(r->pPayload == r->pDataHeader + kDataHeaderSize, "payload place");
  require(r->payloadLength == r->recordLength - kRecordHeadersSize, "payload length");
  c.seen.starts.push_back(r->start);

  unsigned char* value = nullptr;
  size_t length = 0;
  rezozeveKeySource source = REZOZEVE_KEYSOURCE_FILE;
  const vuzo_zori_rc rc = rezozeve_openRecord(r, rezozeveDefaultGlobalKey, &value, &length, &source);
  require(rc == VUZO_ZORI_RC_OK || rc == VUZO_ZORI_RC_FILE_CORRUPTION || rc == VUZO_ZORI_RC_INCORRECT_KEY,
          "open: a documented result");
  require((rc == VUZO_ZORI_RC_OK) == (value != nullptr), "open: a value exactly on success");
  if (value != nullptr) {
    require(value[length] == 0, "open: the value is terminated");
    if (r->pDataHeader[kDataPlaintext] != 0)
      require(length == r->payloadLength && std::memcmp(value, r->pPayload, length) == 0,
              "open: a plain value is the payload");
    else
      require(length <= r->payloadLength - kEncValue, "open: an encrypted value fits its block");
  }
  rezozeve_freeValue(value, length);
}

// Stores value as a payload and reads it back.
void roundTrip(const std::string& value, bool plaintext) {
  const rezozeveApplPayload in = {false, plaintext, true, reinterpret_cast<const unsigned char*>(value.data()),
                                  value.size()};
  size_t payloadLength = 0;
  unsigned char* payload = nullptr;
  vuzo_zori_rc rc =
      rezozeve_getPayloadRecordDataFromApplicationData(&in, rezozeveDefaultGlobalKey, &payloadLength, &payload);
  require(rc == VUZO_ZORI_RC_OK, "a value becomes a payload");
  require(plaintext || payloadLength % kEncBlockUnit == 0, "an encrypted payload is whole blocks");
  char id[kDataIdSize];
  std::memset(id, ' ', sizeof id);
  unsigned char* back = nullptr;
  size_t backLength = 0;
  rezozeveKeySource source = REZOZEVE_KEYSOURCE_FILE;
  rc = rezozeve_getPayloadApplicationDataFromRecordData(payloadLength, payload, id, plaintext,
                                                        rezozeveDefaultGlobalKey, nullptr, nullptr, &back,
                                                        &backLength, &source);
  require(rc == VUZO_ZORI_RC_OK, "a payload reads back");
  require(backLength == value.size() && std::memcmp(back, value.data(), backLength) == 0, "the same value");
  rezozeve_freeValue(back, backLength);
  rezozeve_freeValue(payload, payloadLength);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty store configuration: the key file backup is looked for there.
  const char* dir = fuzzcheck::temporaryFolder();
  rezozeve_disableEnvironmentEvaluation();
  TAVO_VUzoZORiSetConfiguration("FZZ", dir, dir);
  rezozeve_activateMemoryCheck(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const bool fixHmacs = (data[0] & 1) != 0;
  fuzzcheck::Block image(data + 1, size - 1);
  const Walk want = model(image.get(), image.n);
  if (fixHmacs)
    for (size_t start : want.starts) {
      std::uint8_t* r = image.get() + start;
      rezozeve_computeHmac(r + kRecHeaderSize, r + kRecordHeadersSize, get_be32(r + 12) - kRecordHeadersSize,
                           r + kRecHeaderSize + kDataHmac);
    }

  // As inside an operation of the store: its configuration and collected
  // error text live until the exit.
  rezozeve_APIFunctionEntry("fuzz");
  Comm c = {image.get(), image.n, {}};
  const vuzo_zori_rc rc = rezozeve_genericLooper(image.get(), image.n, &c, callback);
  require(rc == want.rc, "walk result as the model");
  require(c.seen.starts == want.starts, "records as the model finds them");
  require(c.seen.ended == want.ended && (!want.ended || c.seen.wholeEnd == want.wholeEnd), "end of the walk");

  const std::string value(reinterpret_cast<const char*>(data + 1), (size - 1) % (kMaxEncryptedLong + 1));
  roundTrip(value, true);
  roundTrip(value, false);
  VUzoProcessingInfo* info = nullptr;
  rezozeve_APIFunctionExit("fuzz", rc, &info);
  rezozeve_ProcessingInfoFree(info);
  require(!rezozeve_checkMemoryState(), "the store's memory accounting stays clean");
  return 0;
}
