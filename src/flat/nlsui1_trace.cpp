// The conversion module's diagnostic entry points, on the character
// library's channel.
#include "flat/nlsui1.h"
#include "i18n/qoru16/u16_aux.h"

extern "C" {

// Each entry point hands its arguments unchanged, in the same order, to the character library's
// matching function, so conversion errors here and there are reported on one channel.
void nlsui_malloc_error(const char* function_name, const char* file_name, int line) {
  u16_malloc_error(function_name, file_name, line);
}

void nlsui_utf8conv_error(QOR_UTF16* dest, const char* src, size_t len, const char* fileId, int line,
                          const char* funcId) {
  u16_utf8conv_error(dest, src, len, fileId, line, funcId);
}

void nlsui_array_short(const char* constant, const char* function_name, const char* array_name,
                       const char* file_name, int line) {
  u16_array_short(constant, function_name, array_name, file_name, line);
}

void nlsui_internalErrorMsg(const char* fileId, int line) { u16_internalErrorMsg(fileId, line); }

void nlsui_set_trace(int (*func)(const char*, int), int level) { u16_set_trace(func, level); }

}  // extern "C"
