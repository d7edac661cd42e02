// 16-bit front ends of file-system, process, dynamic-loading and time calls.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flat/clibcall.h"
#include "flat/nlsui1.h"
#include "flat/nlsui1_sys.h"
#include "flat/nlsui5.h"
#include "i18n/qoru16/u16_aux.h"
#include "i18n/qoru16/u16_str.h"

namespace {

// Sizes of the conversion buffers, terminator included: bytes for UTF-8 text, units for 16-bit
// text. The name after each is the limit reported when an argument does not fit.
const size_t kMaxPath = 4097;      // MAX_PATH_LN
const size_t kMaxSymbol = 256;     // MAX_SYM_LN
const size_t kMaxCommand = 2048;   // MAX_COMMAND_LN
const size_t kMaxMode = 64;        // MAX_MODE_LN
const size_t kMaxFormat = 256;     // MAX_FORMATSTR_LN
const size_t kMaxTime = 256;       // MAX_TIMESTR_LN
const size_t kMaxError = 512;      // MAX_ERROR_LN
const size_t kMaxFileName = 512;   // MAX_FILENAME_LN

// Converts a path-like argument; false when it does not fit whole. A null
// argument stays null (*out) where the call gives null a meaning (dlopen,
// system); elsewhere it fails with EFAULT, as the kernel would, since the
// library declares those arguments never null.
bool convert(char* buf, size_t cap, const QOR_UTF16* s, const char** out, const char* func, const char* array,
             const char* limit, bool null_allowed = false) {
  // With null_allowed the result is true, so the caller passes null on to the platform call and
  // errno stays as it was.
  if (s == nullptr) {
    *out = nullptr;
    if (!null_allowed) errno = EFAULT;
    return null_allowed;
  }
  // The checked converter returns cap only when the text did not fit whole. It has already
  // reported this and set ENAMETOOLONG, so callers just return their failure value.
  if (nlsui_U2sToUtf8s_checked(buf, s, cap, __FILE__, __LINE__, func, array, limit) == cap) return false;
  *out = buf;
  return true;
}

// Declares var_buf and var, then opens an if whose body is whatever follows the macro. That body
// runs when conversion fails: CONVERT_PATH(p, path, f) return -1; declares p_buf and p.
#define CONVERT_PATH(var, src, func) \
  char var##_buf[kMaxPath];          \
  const char* var;                   \
  if (!convert(var##_buf, sizeof var##_buf, src, &var, func, "cpath", "MAX_PATH_LN"))

// The last 80 units of the path, their low bytes, to the open trace.
void trace_open(const QOR_UTF16* path, int fd, const char* func) {
  // Only levels above 15 trace opens.
  if (static_cast<unsigned>(u16_trace_level) <= 15) return;
  const size_t n = strlenU16(path);
  // For a 100-unit path the tail starts at unit 20. At most 80 units are copied, so low with its
  // terminator stays within 81 bytes.
  const QOR_UTF16* tail = n > 80 ? path + n - 80 : path;
  char low[81];
  size_t k = 0;
  // Units above 0xFF lose their high byte, so the traced text is a label, not a path that can be
  // reopened.
  for (; *tail; ++tail) low[k++] = static_cast<char>(*tail & 0xFF);
  low[k] = 0;
  u16_traceFopen(low, fd, func, __FILE__, __LINE__);
}

}  // namespace

extern "C" {

size_t nlsui_U2sToUtf8s_checked(char* dest, const QOR_UTF16* src, size_t destLen, const char* file, int line,
                                const char* funcId, const char* destName, const char* lenName) {
  // U2sToUtf8s gives the bytes written. The second call, with a null destination, gives the length
  // of the whole text, and any difference between the two means the first call stopped early.
  const size_t n = U2sToUtf8s(dest, src, destLen);
  // Filled, or cut silently at a character that did not fit: not the text.
  if (n == destLen || U2sToUtf8s(nullptr, src, 0) != n) {
    u16_array_short(lenName, funcId, destName, file, line);
    // A full buffer is terminated too, so callers never see unterminated bytes; destLen 0 has no
    // byte to write.
    if (destLen != 0) dest[destLen - 1] = 0;
    errno = ENAMETOOLONG;
    return destLen;
  }
  return n;
}

size_t nlsui_Utf8sToU2s_checked(QOR_UTF16* dest, const char* src, size_t destLen, const char* file, int line,
                                const char* funcId, const char* destName, const char* lenName) {
  const size_t n = Utf8sToU2s(dest, src, destLen);
  // Neither failure changes the return value, so callers must test for both (size_t)-1 and destLen
  // themselves.
  if (n == static_cast<size_t>(-1)) {
    u16_utf8conv_error(dest, src, destLen, file, line, funcId);
  } else if (n == destLen) {
    u16_array_short(lenName, funcId, destName, file, line);
    errno = ENAMETOOLONG;
  }
  return n;
}

int mkdirU16(const QOR_UTF16* path, mode_t mode) {
  // When conversion fails this returns -1 with ENAMETOOLONG or EFAULT, and mkdir is never called.
  CONVERT_PATH(p, path, "mkdirU16") return -1;
  return mkdir(p, mode);
}

int chmodU16(const QOR_UTF16* path, mode_t mode) {
  CONVERT_PATH(p, path, "chmodU16") return -1;
  return chmod(p, mode);
}

int chdirU16(const QOR_UTF16* path) {
  CONVERT_PATH(p, path, "chdirU16") return -1;
  return chdir(p);
}

int accessU16(const QOR_UTF16* path, int mode) {
  CONVERT_PATH(p, path, "accessU16") return -1;
  return access(p, mode);
}

int removeU16(const QOR_UTF16* path) {
  CONVERT_PATH(p, path, "removeU16") return -1;
  return remove(p);
}

int renameU16(const QOR_UTF16* from, const QOR_UTF16* to) {
  // Checked before either conversion, so a null from never reaches a second conversion that would
  // fail with the same EFAULT.
  if (from == nullptr || to == nullptr) {
    errno = EFAULT;
    return -1;
  }
  char from_buf[kMaxPath], to_buf[kMaxPath];
  const char *f, *t;
  if (!convert(from_buf, sizeof from_buf, from, &f, "renameU16", "cfrom", "MAX_PATH_LN")) return -1;
  // Each path has its own buffer, and a failure of either conversion keeps rename from running.
  if (!convert(to_buf, sizeof to_buf, to, &t, "renameU16", "cto", "MAX_PATH_LN")) return -1;
  return rename(f, t);
}

void* dlopenU16(const QOR_UTF16* path, int mode) {
  char p_buf[kMaxPath];
  const char* p;
  // A null path reaches dlopen as null, which asks for the handle of the main program.
  if (!convert(p_buf, sizeof p_buf, path, &p, "dlopenU16", "cpath", "MAX_PATH_LN", true)) return nullptr;
  return dlopen(p, mode);
}

void* dlsymU16(void* handle, const QOR_UTF16* name) {
  char buf[kMaxSymbol];
  const char* n;
  if (!convert(buf, sizeof buf, name, &n, "dlsymU16", "cname", "MAX_SYM_LN")) return nullptr;
  return dlsym(handle, n);
}

int systemU16(const QOR_UTF16* command) {
  char buf[kMaxCommand];
  const char* c;
  // A null command reaches system as null, which only asks whether a command processor is
  // available.
  if (!convert(buf, sizeof buf, command, &c, "systemU16", "cstring", "MAX_COMMAND_LN", true)) return -1;
  return system(c);
}

FILE* fopenU16(const QOR_UTF16* path, const QOR_UTF16* mode) {
  // Unlike convert, this leaves errno as it was.
  if (path == nullptr || mode == nullptr) return nullptr;
  char mode_buf[kMaxMode];
  const char* m;
  CONVERT_PATH(p, path, "fopenU16") return nullptr;
  if (!convert(mode_buf, sizeof mode_buf, mode, &m, "fopenU16", "cmode", "MAX_MODE_LN")) return nullptr;
  FILE* f = fopen64(p, m);
  // The trace gets the original 16-bit path, not the converted one.
  if (f) trace_open(path, fileno(f), "fopenU16");
  return f;
}

int vopenU16(const QOR_UTF16* path, int oflag, va_list args) {
  // The mode is read before conversion, so the list is consumed the same way whatever happens
  // next. It is read as int because a mode_t passed through ... arrives promoted.
  const mode_t mode = (oflag & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  CONVERT_PATH(p, path, "openU16") return -1;
  const int fd = open64(p, oflag, mode);
  if (fd >= 0 && path) trace_open(path, fd, "openU16");
  return fd;
}

int openU16(const QOR_UTF16* path, int oflag, ...) {
  va_list ap;
  va_start(ap, oflag);
  const int fd = vopenU16(path, oflag, ap);
  va_end(ap);
  return fd;
}

QOR_UTF16* getcwdU16(QOR_UTF16* wbuf, size_t size) {
  // Each unit can need up to 3 UTF-8 bytes, hence size * 3, and the SIZE_MAX / 3 test keeps the
  // product from wrapping. Size 100 asks getcwd for 300 bytes.
  const size_t ask = size > SIZE_MAX / 3 ? SIZE_MAX : size * 3;
  if (wbuf == nullptr) {
    // With a null buffer getcwd allocates the string itself; it is freed below on every path.
    char* path = getcwd(nullptr, ask);
    if (path == nullptr) return nullptr;
    // Size 0 still allocates one unit so that malloc never gets 0.
    QOR_UTF16* result = static_cast<QOR_UTF16*>(malloc((size ? size : 1) * sizeof(QOR_UTF16)));
    if (result == nullptr) {
      u16_malloc_error("getcwdU16", __FILE__, __LINE__);
      free(path);
      return nullptr;
    }
    const size_t n = size ? Utf8sToU2s(result, path, size) : 0;
    if (n == static_cast<size_t>(-1)) u16_utf8conv_error(result, path, size, __FILE__, __LINE__, "getcwdU16");
    free(path);
    // Size 0 leaves n at 0, equal to size, so a null wbuf with size 0 always ends here with
    // ERANGE.
    if (n == static_cast<size_t>(-1) || n == size) {
      if (n == size) errno = ERANGE;
      free(result);
      return nullptr;
    }
    return result;
  }
  // The request never exceeds the local buffer.
  char local[3 * kMaxPath];
  // getcwd is told the smaller of ask and the 3 * 4097-byte local buffer.
  if (getcwd(local, ask < sizeof local ? ask : sizeof local) == nullptr) return nullptr;
  const size_t n = size ? Utf8sToU2s(wbuf, local, size) : 0;
  if (n == static_cast<size_t>(-1)) {
    u16_utf8conv_error(wbuf, local, size, __FILE__, __LINE__, "getcwdU16");
    return nullptr;
  }
  // A result that fills all size units leaves no room for the terminator.
  if (n == size) {
    errno = ERANGE;
    return nullptr;
  }
  return wbuf;
}

QOR_UTF16* dlerrorU16(void) {
  // Static storage: the pointer stays valid, but every caller shares the same text.
  static QOR_UTF16 err_msgU[kMaxError];
  const char* e = dlerror();
  if (e == nullptr) return nullptr;
  const size_t n =
      nlsui_Utf8sToU2s_checked(err_msgU, e, kMaxError, __FILE__, __LINE__, "dlerrorU16", "err_msgU", "MAX_ERROR_LN");
  // Both failures were already reported by the checked converter; the caller gets null, just as
  // when there is no error.
  if (n == static_cast<size_t>(-1) || n == kMaxError) return nullptr;
  return err_msgU;
}

size_t strftimeU16(QOR_UTF16* wstring, size_t length, const QOR_UTF16* wformat, const struct tm* tm) {
  if (wstring == nullptr || wformat == nullptr) return 0;
  char cformat[kMaxFormat];
  const char* f;
  if (!convert(cformat, sizeof cformat, wformat, &f, "strfctimeU16", "cformat", "MAX_FORMATSTR_LN")) return 0;
  char text[kMaxTime];
  // strftime gives 0 both for an empty result and for overflow. Either way this returns 0 and
  // leaves wstring untouched.
  if (clib_strftime(text, sizeof text, f, tm) == 0) return 0;
  QOR_UTF16 wteststr[kMaxTime];
  // The text is converted into a local buffer first, so wstring is written only once the whole
  // result is known to fit.
  const size_t n = Utf8sToU2s(wteststr, text, kMaxTime);
  if (n == static_cast<size_t>(-1)) {
    u16_utf8conv_error(wteststr, text, kMaxTime, __FILE__, __LINE__, "strftimeU16");
    return 0;
  }
  if (n == kMaxTime) {
    u16_array_short("MAX_TIMESTR_LN", "strftimeU16", "wteststr", __FILE__, __LINE__);
    return 0;
  }
  // n must be below length to leave room for the terminator: 10 units need a length of 11 or more.
  if (n >= length) return 0;
  strcpyU16(wstring, wteststr);
  return n;
}

QOR_UTF16* nlsui_cast_raw2uc(void* addr, const QOR_UTF16* file, int line) {
  // An even address is returned at once, with nothing printed.
  if ((reinterpret_cast<uintptr_t>(addr) & 1) == 0) return static_cast<QOR_UTF16*>(addr);
  char fileC[kMaxFileName] = "";
  if (file) U2sToUtf8s(fileC, file, sizeof fileC);
  // The name may have been cut, so it is terminated here whatever U2sToUtf8s wrote.
  fileC[sizeof fileC - 1] = 0;
  char msg[612];
  sprintf_sRFB(msg, sizeof msg, "ERROR: Casting an odd adress to QOR_UTF16* in file %s, line %d\n", fileC, line);
  fputs(msg, stderr);
  const char* check = getenv("QORCASTRAW2UCCHK");
  if (check == nullptr || strcmp(check, "0") != 0) abort();
  return static_cast<QOR_UTF16*>(addr);
}

}  // extern "C"
