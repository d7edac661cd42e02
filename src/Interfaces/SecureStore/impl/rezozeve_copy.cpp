// Secure storage: the module's constants and what every call shares, its
// start and end with the result record it leaves.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

using namespace zori;

const char zori::kDataPreamble[12] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'D', 'a', 't', 'a'};
const char zori::kKeyPreambleText[11] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'K', 'e', 'y'};
const char zori::kLockPreambleText[12] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'L', 'o', 'c', 'k'};

// All zeros: the record cipher then uses its own default key, which the
// setting VUZO_DEFAULT_KEY24 may replace. Stores written under it stay
// readable as long as that setting is left alone.
const unsigned char rezozeveDefaultGlobalKey[kKeySize] = {0};

namespace {

VUzoProcessingInfo processingInfoLowMemoryStatic = {
    VUZO_ZORI_RC_LOW_MEMORY,
    const_cast<char*>("A low-memory situation has occurred, therefore no call-specific error text "
                      "is available; information about the incident are recorded in the developer "
                      "trace")};

}  // namespace

const char* getVUzoZORiVersion(void) { return "rezozeve_copy QOR"; }

void rezozeve_APIFunctionEntry(const char* pFunctionName) {
  rezozeve_trace(REZOZEVE_TRC2, "Entering function \"%s\"", pFunctionName);
  rezozeveConfiguration* c;
  (void)rezozeve_getConfiguration(&c);
}

void rezozeve_APIFunctionExit(const char* pFunctionName, vuzo_zori_rc rc, VUzoProcessingInfo** ppProcessingInfo) {
  VUzoProcessingInfo* info = nullptr;
  if (!rezozeve_lowMemory()) {
    info = reinterpret_cast<VUzoProcessingInfo*>(ZORI_ALLOC_RAW(sizeof(VUzoProcessingInfo)));
    if (info) {
      info->rc = rc;
      info->pErrorText = nullptr;
      if (const char* text = rezozeve_collectedErrorText()) {
        info->pErrorText = rezozeve_copyString(text);
        if (!info->pErrorText) {
          ZORI_FREE(info);
          info = nullptr;
        }
      }
    }
  }
  if (!info) info = &processingInfoLowMemoryStatic;
  *ppProcessingInfo = info;
  rezozeve_discardErrorText();
  rezozeve_trace(REZOZEVE_TRC2, "Exiting function \"%s\" with return code %d (message: %s)", pFunctionName,
                 int(info->rc), info->pErrorText ? info->pErrorText : "<No message available>");
  rezozeve_releaseConfiguration(gpConfigurationBuffer, true);
}

void rezozeve_APIFunctionUnwound(const char* pFunctionName) {
  rezozeve_discardErrorText();
  rezozeve_trace(REZOZEVE_TRC2, "Function \"%s\" ended by a cancel", pFunctionName);
  rezozeve_releaseConfiguration(gpConfigurationBuffer, true);
}

void rezozeve_ProcessingInfoFree(VUzoProcessingInfo* p) {
  if (p == nullptr || p == &processingInfoLowMemoryStatic) return;
  if (p->pErrorText) ZORI_FREE(p->pErrorText);
  ZORI_FREE(p);
}
