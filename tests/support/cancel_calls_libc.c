/* The C library's file calls, interposed for cancel_calls.h: each counts a
 * cancellation point of the thread being run (veldra_cancel_point_reached,
 * cancel_calls.cpp), then calls the C library's own function, which is where
 * a requested cancel acts unless the caller holds cancellation off. Besides
 * the descriptor calls: the stream calls the library makes whose reads and
 * writes inside the C library act on a cancel (fgets, getc, fread, fwrite,
 * fputs, fflush), and getrandom. Waits (sleeps, polls, lock waits) are not
 * counted: a cancel may act there. No header that declares these functions
 * is included: with large-file names on i386 they would rename the
 * definitions below. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stddef.h>

typedef void FILE_;

void veldra_cancel_point_reached(const char* name);

/* The C library's own function, looked up once. */
#define REAL(name, type)                                              \
  typedef __typeof__(type) name##_fn;                                 \
  static name##_fn cached_##name;                                     \
  name##_fn real_##name = __atomic_load_n(&cached_##name, __ATOMIC_ACQUIRE); \
  if (!real_##name) {                                                 \
    real_##name = (name##_fn)dlsym(RTLD_NEXT, #name);                 \
    __atomic_store_n(&cached_##name, real_##name, __ATOMIC_RELEASE);  \
  }

/* The mode argument, present with O_CREAT (0100) or O_TMPFILE (020200000). */
#define MODE(flags)                                                   \
  unsigned mode = 0;                                                  \
  if (((flags) & 0100) != 0 || ((flags) & 020200000) == 020200000) {  \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    mode = va_arg(ap, unsigned);                                      \
    va_end(ap);                                                       \
  }

int open(const char* path, int flags, ...) {
  REAL(open, int (*)(const char*, int, ...))
  MODE(flags)
  veldra_cancel_point_reached("open");
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64, int (*)(const char*, int, ...))
  MODE(flags)
  veldra_cancel_point_reached("open");
  return real_open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat, int (*)(int, const char*, int, ...))
  MODE(flags)
  veldra_cancel_point_reached("openat");
  return real_openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64, int (*)(int, const char*, int, ...))
  MODE(flags)
  veldra_cancel_point_reached("openat");
  return real_openat64(dir, path, flags, mode);
}

long read(int fd, void* buffer, size_t size) {
  REAL(read, long (*)(int, void*, size_t))
  veldra_cancel_point_reached("read");
  return real_read(fd, buffer, size);
}

long pread(int fd, void* buffer, size_t size, long offset) {
  REAL(pread, long (*)(int, void*, size_t, long))
  veldra_cancel_point_reached("pread");
  return real_pread(fd, buffer, size, offset);
}

long pread64(int fd, void* buffer, size_t size, long long offset) {
  REAL(pread64, long (*)(int, void*, size_t, long long))
  veldra_cancel_point_reached("pread");
  return real_pread64(fd, buffer, size, offset);
}

long write(int fd, const void* buffer, size_t size) {
  REAL(write, long (*)(int, const void*, size_t))
  veldra_cancel_point_reached("write");
  return real_write(fd, buffer, size);
}

long pwrite(int fd, const void* buffer, size_t size, long offset) {
  REAL(pwrite, long (*)(int, const void*, size_t, long))
  veldra_cancel_point_reached("pwrite");
  return real_pwrite(fd, buffer, size, offset);
}

long pwrite64(int fd, const void* buffer, size_t size, long long offset) {
  REAL(pwrite64, long (*)(int, const void*, size_t, long long))
  veldra_cancel_point_reached("pwrite");
  return real_pwrite64(fd, buffer, size, offset);
}

int close(int fd) {
  REAL(close, int (*)(int))
  veldra_cancel_point_reached("close");
  return real_close(fd);
}

int fsync(int fd) {
  REAL(fsync, int (*)(int))
  veldra_cancel_point_reached("fsync");
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, int (*)(int))
  veldra_cancel_point_reached("fdatasync");
  return real_fdatasync(fd);
}

FILE_* fopen(const char* path, const char* mode) {
  REAL(fopen, FILE_* (*)(const char*, const char*))
  veldra_cancel_point_reached("fopen");
  return real_fopen(path, mode);
}

FILE_* fopen64(const char* path, const char* mode) {
  REAL(fopen64, FILE_* (*)(const char*, const char*))
  veldra_cancel_point_reached("fopen");
  return real_fopen64(path, mode);
}

int fclose(FILE_* stream) {
  REAL(fclose, int (*)(FILE_*))
  veldra_cancel_point_reached("fclose");
  return real_fclose(stream);
}

char* fgets(char* buffer, int size, FILE_* stream) {
  REAL(fgets, char* (*)(char*, int, FILE_*))
  veldra_cancel_point_reached("fgets");
  return real_fgets(buffer, size, stream);
}

int getc(FILE_* stream) {
  REAL(getc, int (*)(FILE_*))
  veldra_cancel_point_reached("getc");
  return real_getc(stream);
}

size_t fread(void* buffer, size_t size, size_t count, FILE_* stream) {
  REAL(fread, size_t (*)(void*, size_t, size_t, FILE_*))
  veldra_cancel_point_reached("fread");
  return real_fread(buffer, size, count, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE_* stream) {
  REAL(fwrite, size_t (*)(const void*, size_t, size_t, FILE_*))
  veldra_cancel_point_reached("fwrite");
  return real_fwrite(buffer, size, count, stream);
}

int fputs(const char* text, FILE_* stream) {
  REAL(fputs, int (*)(const char*, FILE_*))
  veldra_cancel_point_reached("fputs");
  return real_fputs(text, stream);
}

int fflush(FILE_* stream) {
  REAL(fflush, int (*)(FILE_*))
  veldra_cancel_point_reached("fflush");
  return real_fflush(stream);
}

long getrandom(void* buffer, size_t size, unsigned flags) {
  REAL(getrandom, long (*)(void*, size_t, unsigned))
  veldra_cancel_point_reached("getrandom");
  return real_getrandom(buffer, size, flags);
}
