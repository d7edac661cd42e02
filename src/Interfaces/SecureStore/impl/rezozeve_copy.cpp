// Secure storage: configuration, error collection, allocation accounting,
// environment stamp, key file, backups and the update lock.
#include "Interfaces/SecureStore/impl/rezozeve_internal.h"

#include "flat/qorstr.h"
#include "krn/vuzo/rsecstoc.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace zori;

const char zori::kDataPreamble[12] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'D', 'a', 't', 'a'};
const char zori::kKeyPreambleText[11] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'K', 'e', 'y'};
const char zori::kLockPreambleText[12] = {'V', 'U', 'z', 'o', 'Z', 'O', 'R', 'i', 'L', 'o', 'c', 'k'};

// All zeros: the record cipher then uses its own default key, which the
// setting VUZO_DEFAULT_KEY24 may replace. Stores written under it stay
// readable as long as that setting is left alone.
const unsigned char rezozeveDefaultGlobalKey[kKeySize] = {0};

rezozeveConfiguration* gpConfigurationBuffer = nullptr;

namespace {

// Stored form of the HMAC key; the working key is this, enciphered with the
// 8-byte default key. Existing stores depend on these bytes.
const unsigned char rezozeveHmacKeyObscured[16] = {0x5a, 0x13, 0xc7, 0x42, 0x9e, 0x0b, 0x61, 0xd8,
                                                   0x27, 0xf4, 0x8c, 0x35, 0xa0, 0x6e, 0xb9, 0x14};
const char kHmacSetting[] = "VUZO_ZORI_HMAC_KEY";

char* pExternalSID = nullptr;
char* pExternalDatapath = nullptr;
char* pExternalKeypath = nullptr;
bool environmentEvaluationDisabled = false;
VUzoZORiTraceFunction externalTraceFunction = nullptr;
int externalTraceMaxLevel = 0;

char* rezozeve_pErrorTextBuffer = nullptr;
size_t rezozeve_errorTextBufferAllocatedLength = 0;

struct rezozeve_memory {
    void* pPointer;
    bool isU;
    size_t sizeR;
    size_t sizeU;
    const char* pFile;
    int line;
    rezozeve_memory* pNext;
};
bool rezozeve_memory_check_active = false;
bool rezozeve_memory_check_error = false;
bool rezozeve_memory_check_lowmem = false;
rezozeve_memory* gpMemoryListStart = nullptr;
int failAllocationCountdown = 0;
rezozeveConvertStepHook convertStepHook = nullptr;
unsigned retryWait = 600000;

// Descriptor of the lock file while this process holds the update lock; it
// carries an advisory flock that tells other processes the holder is alive.
int gLockFd = -1;

VUzoProcessingInfo processingInfoLowMemoryStatic = {
    VUZO_ZORI_RC_LOW_MEMORY,
    const_cast<char*>("A low-memory situation has occurred, therefore no call-specific error text "
                      "is available; information about the incident are recorded in the developer "
                      "trace")};

const char* base_name(const char* path) {
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

char* copy_string(const char* s) {
    size_t n = strlen(s);
    char* p = ZORI_ALLOC_CHAR(n + 1);
    if (p) memcpy(p, s, n + 1);
    return p;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- allocation

void* rezozeve_alloc(bool isU, size_t sizeR, size_t sizeU, const char* pFile, int line) {
    if (rezozeve_memory_check_lowmem) return nullptr;
    size_t size = isU ? sizeU : sizeR;
    if (size == SIZE_MAX) { rezozeve_memory_check_lowmem = true; return nullptr; }
    unsigned char* p = nullptr;
    if (failAllocationCountdown > 0 && --failAllocationCountdown == 0) {
        p = nullptr;
    } else {
        p = static_cast<unsigned char*>(malloc(size + 1));
    }
    if (p == nullptr) {
        rezozeve_memory_check_lowmem = true;
        return nullptr;
    }
    p[size] = isU ? 0x58 : 0xFA;  // guard byte
    if (rezozeve_memory_check_active) {
        auto* rec = static_cast<rezozeve_memory*>(malloc(sizeof(rezozeve_memory)));
        if (rec == nullptr) {
            rezozeve_memory_check_lowmem = true;
        } else {
            *rec = {p, isU, sizeR, sizeU, pFile, line, gpMemoryListStart};
            gpMemoryListStart = rec;
        }
    }
    return p;
}

void rezozeve_free(void* pPointer, const char*, int) {
    if (pPointer == nullptr) {
        if (rezozeve_memory_check_active) rezozeve_memory_check_error = true;
        return;
    }
    if (rezozeve_memory_check_active) {
        rezozeve_memory** link = &gpMemoryListStart;
        while (*link && (*link)->pPointer != pPointer) link = &(*link)->pNext;
        if (*link == nullptr) {
            rezozeve_memory_check_error = true;
            return;
        }
        rezozeve_memory* rec = *link;
        size_t size = rec->isU ? rec->sizeU : rec->sizeR;
        unsigned char guard = static_cast<unsigned char*>(pPointer)[size];
        if (guard != (rec->isU ? 0x58 : 0xFA)) rezozeve_memory_check_error = true;
        *link = rec->pNext;
        free(rec);
    }
    free(pPointer);
}

void rezozeve_activateMemoryCheck(bool activate) {
    gpMemoryListStart = nullptr;  // dropped, not freed
    rezozeve_memory_check_error = false;
    rezozeve_memory_check_lowmem = false;
    rezozeve_memory_check_active = activate;
}

bool rezozeve_checkMemoryState(void) {
    while (gpMemoryListStart) {
        rezozeve_memory* rec = gpMemoryListStart;
        gpMemoryListStart = rec->pNext;
        rezozeve_memory_check_error = true;
        free(rec);
    }
    return rezozeve_memory_check_error;
}

void rezozeve_clearMemoryFlags(void) {
    rezozeve_memory_check_error = false;
    rezozeve_memory_check_lowmem = false;
}

void rezozeve_testFailAllocation(int n) { failAllocationCountdown = n; }
void rezozeve_testSetRetryWait(unsigned microseconds) { retryWait = microseconds; }
unsigned rezozeve_retryWait(void) { return retryWait; }
void rezozeve_testSetConvertStepHook(rezozeveConvertStepHook hook) { convertStepHook = hook; }
void rezozeve_convertStep(int step) {
    if (convertStepHook) convertStepHook(step);
}

// ------------------------------------------------------------------- tracing

namespace {

// Puts the statement in front of the collected text unless that text already
// begins with it.
void collect_error_text(const char* statement) {
    size_t n = strlen(statement);
    if (rezozeve_pErrorTextBuffer == nullptr) {
        char* p = ZORI_ALLOC_CHAR(n + 1);
        if (!p) return;
        memcpy(p, statement, n + 1);
        rezozeve_pErrorTextBuffer = p;
        rezozeve_errorTextBufferAllocatedLength = n + 1;
        return;
    }
    if (strncmp(rezozeve_pErrorTextBuffer, statement, n) == 0) return;
    static const char kJoin[] = " <-- ";
    size_t old = strlen(rezozeve_pErrorTextBuffer);
    size_t need = n + sizeof(kJoin) - 1 + old + 1;
    char* p = ZORI_ALLOC_CHAR(need);
    if (!p) return;
    memcpy(p, statement, n);
    memcpy(p + n, kJoin, sizeof(kJoin) - 1);
    memcpy(p + n + sizeof(kJoin) - 1, rezozeve_pErrorTextBuffer, old + 1);
    ZORI_FREE(rezozeve_pErrorTextBuffer);
    rezozeve_pErrorTextBuffer = p;
    rezozeve_errorTextBufferAllocatedLength = need;
}

}  // namespace

void rezozeve_trace_at(const char* pFile, int line, int traceLevel, const char* fmt, ...) {
    if (rezozeve_memory_check_lowmem) return;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0) { va_end(ap2); return; }
    char* text = ZORI_ALLOC_CHAR(size_t(len) + 1);
    if (!text) { va_end(ap2); return; }
    vsnprintf(text, size_t(len) + 1, fmt, ap2);
    va_end(ap2);

    bool collect = !(traceLevel >= 1 && traceLevel <= 3);
    int level = traceLevel >= 1 && traceLevel <= 3 ? traceLevel
                : traceLevel == REZOZEVE_TRC2_RETURNED ? 2 : 0;
    if (externalTraceFunction && externalTraceMaxLevel >= level) {
        int m = snprintf(nullptr, 0, "VUzoZORi: %s [%s %d]", text, base_name(pFile), line);
        char* out = m >= 0 ? ZORI_ALLOC_CHAR(size_t(m) + 1) : nullptr;
        if (out) {
            snprintf(out, size_t(m) + 1, "VUzoZORi: %s [%s %d]", text, base_name(pFile), line);
            externalTraceFunction(level, out);
            ZORI_FREE(out);
        }
    }
    if (collect) collect_error_text(text);
    ZORI_FREE(text);
}

void rezozeve_hextrace(const void* startAddr, size_t length, int numberMasks, ...) {
    if (!externalTraceFunction || externalTraceMaxLevel <= 2) return;
    if (startAddr == nullptr) {
        rezozeve_trace(REZOZEVE_TRC3, "Binary dump: Incoming data are NULL");
        return;
    }
    const unsigned char* masks[8][2] = {};
    va_list ap;
    va_start(ap, numberMasks);
    for (int i = 0; i < numberMasks; ++i) {
        const void* s = va_arg(ap, const void*);
        const void* e = va_arg(ap, const void*);
        if (i < 8) {
            masks[i][0] = static_cast<const unsigned char*>(s);
            masks[i][1] = static_cast<const unsigned char*>(e);
        }
    }
    va_end(ap);
    const unsigned char* base = static_cast<const unsigned char*>(startAddr);
    for (size_t off = 0; off < length; off += 16) {
        char hex[49], chars[17];
        memset(hex, ' ', 48);
        hex[48] = 0;
        size_t n = length - off < 16 ? length - off : 16;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* b = base + off + i;
            bool masked = false;
            for (int m = 0; m < numberMasks && m < 8; ++m)
                if (b >= masks[m][0] && b < masks[m][1]) masked = true;
            if (masked) {
                hex[3 * i] = hex[3 * i + 1] = '*';
                chars[i] = '*';
            } else {
                static const char digits[] = "0123456789ABCDEF";
                hex[3 * i] = digits[*b >> 4];
                hex[3 * i + 1] = digits[*b & 15];
                chars[i] = *b >= 32 && *b <= 126 ? char(*b) : '.';
            }
        }
        chars[n] = 0;
        rezozeve_trace(REZOZEVE_TRC3, "    %08X %s %s", unsigned(off), hex, chars);
    }
}

void VUzoZORiSetTraceCallback(VUzoZORiTraceFunction traceFunction, int maxLevel) {
    externalTraceFunction = traceFunction;
    externalTraceMaxLevel = maxLevel;
}

const char* getVUzoZORiVersion(void) { return "rezozeve_copy QOR"; }

// ------------------------------------------------------------- configuration

void TAVO_VUzoZORiSetConfiguration(const char* pQORSYSTEMNAME, const char* pDatapath,
                                   const char* pKeypath) {
    free(pExternalSID);
    free(pExternalDatapath);
    free(pExternalKeypath);
    // Kept for the life of the process, outside the operations' accounting.
    pExternalSID = strdup(pQORSYSTEMNAME ? pQORSYSTEMNAME : "");
    pExternalDatapath = strdup(pDatapath ? pDatapath : "");
    pExternalKeypath = strdup(pKeypath ? pKeypath : "");
}

void rezozeve_disableEnvironmentEvaluation(void) { environmentEvaluationDisabled = true; }

void rezozeve_testResetConfiguration(void) {
    free(pExternalSID);
    free(pExternalDatapath);
    free(pExternalKeypath);
    pExternalSID = pExternalDatapath = pExternalKeypath = nullptr;
    environmentEvaluationDisabled = false;
}

const char* TAVO_qorgparam(const char*) { return nullptr; }

void rezozeve_releaseConfiguration(rezozeveConfiguration* pConfig, bool force) {
    if (pConfig == nullptr) return;
    if (pConfig == gpConfigurationBuffer) {
        if (!force) return;
        gpConfigurationBuffer = nullptr;
    }
    ZORI_FREE(pConfig->pDataFile);
    ZORI_FREE(pConfig->pDataFileBackup);
    ZORI_FREE(pConfig->pKeyFile);
    ZORI_FREE(pConfig->pKeyFileBackup);
    ZORI_FREE(pConfig->pLockFile);
    ZORI_FREE(pConfig->pDataDir);
    ZORI_FREE(pConfig->pKeyDir);
    ZORI_FREE(pConfig);
}

namespace {

char* make_path(const char* dir, const char* sid, const char* ext) {
    size_t n = strlen(dir) + strlen(sid) + 21;
    char* p = ZORI_ALLOC_CHAR(n);
    if (p) snprintf(p, n, "%s%sZORI_%s.%s", dir, "/", sid, ext);
    return p;
}

char* copy_env(const char* name) {
    const char* v = getenv(name);
    char* c = v ? copy_string(v) : nullptr;
    rezozeve_trace(REZOZEVE_TRC3, "Environment variable \"%s\"    = \"%s\"", name, c ? c : "<NULL>");
    return c;
}

vuzo_zori_rc build_configuration(const char* sid, const char* data, const char* key,
                                 rezozeveConfiguration** ppConfig) {
    auto* c = reinterpret_cast<rezozeveConfiguration*>(ZORI_ALLOC_RAW(sizeof(rezozeveConfiguration)));
    if (!c) return VUZO_ZORI_RC_LOW_MEMORY;
    memset(c, 0, sizeof *c);
    c->pDataFile = make_path(data, sid, "DAT");
    c->pDataFileBackup = make_path(data, sid, "DA_");
    c->pLockFile = make_path(data, sid, "LCK");
    c->pKeyFile = make_path(key, sid, "KEY");
    c->pKeyFileBackup = make_path(key, sid, "KE_");
    c->pDataDir = copy_string(data);
    c->pKeyDir = copy_string(key);
    if (!c->pDataFile || !c->pDataFileBackup || !c->pLockFile || !c->pKeyFile ||
        !c->pKeyFileBackup || !c->pDataDir || !c->pKeyDir) {
        rezozeve_releaseConfiguration(c, true);
        return VUZO_ZORI_RC_LOW_MEMORY;
    }
    rezozeve_trace(REZOZEVE_TRC3, "Data file:        \"%s\"", c->pDataFile);
    rezozeve_trace(REZOZEVE_TRC3, "Data file backup: \"%s\"", c->pDataFileBackup);
    rezozeve_trace(REZOZEVE_TRC3, "Key file:         \"%s\"", c->pKeyFile);
    rezozeve_trace(REZOZEVE_TRC3, "Key file backup:  \"%s\"", c->pKeyFileBackup);
    rezozeve_trace(REZOZEVE_TRC3, "Lock file:        \"%s\"", c->pLockFile);
    *ppConfig = c;
    return VUZO_ZORI_RC_OK;
}

}  // namespace

vuzo_zori_rc rezozeve_getConfiguration(rezozeveConfiguration** ppConfig) {
    if (gpConfigurationBuffer) {
        *ppConfig = gpConfigurationBuffer;
        return VUZO_ZORI_RC_OK;
    }
    const char* sid;
    const char* data;
    const char* key;
    char* env[3] = {nullptr, nullptr, nullptr};
    if (pExternalSID) {
        rezozeve_trace(REZOZEVE_TRC2, "Using explicitly set configuration data");
        sid = pExternalSID;
        data = pExternalDatapath;
        key = pExternalKeypath;
    } else {
        static const char* const params[3] = {"QORSYSTEMNAME", "vuzo/zori_datapath",
                                              "vuzo/zori_keypath"};
        for (const char* p : params) {
            const char* v = TAVO_qorgparam(p);
            rezozeve_trace(REZOZEVE_TRC3, "Profile parameter \"%s\"    = \"%s\"", p, v ? v : "<NULL>");
        }
        if (environmentEvaluationDisabled) {
            rezozeve_trace(REZOZEVE_TRC1, "Evaluation of the environment is explicitly disabled");
        } else {
            env[0] = copy_env("QORSYSTEMNAME");
            env[1] = copy_env("VUZO_ZORI_DATAPATH");
            env[2] = copy_env("VUZO_ZORI_KEYPATH");
        }
        bool all = env[0] && *env[0] && env[1] && *env[1] && env[2] && *env[2];
        if (!all) {
            for (char* e : env)
                if (e) ZORI_FREE(e);
            rezozeve_trace(REZOZEVE_TRCERR,
                           "QOR-Profile is not used; in this case, all three environment parameters "
                           "QORSYSTEMNAME, VUZO_ZORI_DATAPATH and VUZO_ZORI_KEYPATH must exist and "
                           "have non-initial values");
            return VUZO_ZORI_RC_ENVIRONMENT;
        }
        rezozeve_trace(REZOZEVE_TRC2, "Configuration data read from environment parameters");
        sid = env[0];
        data = env[1];
        key = env[2];
    }
    vuzo_zori_rc rc;
    if (!*sid || !*data || !*key) {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Not all configuration data (systemname, datapath, keypath) could be "
                       "determined from profile or environment");
        rc = VUZO_ZORI_RC_ENVIRONMENT;
    } else {
        rc = build_configuration(sid, data, key, ppConfig);
    }
    for (char* e : env)
        if (e) ZORI_FREE(e);
    if (rc == VUZO_ZORI_RC_OK) gpConfigurationBuffer = *ppConfig;
    return rc;
}

// ---------------------------------------------------- start and end of calls

void rezozeve_APIFunctionEntry(const char* pFunctionName) {
    rezozeve_trace(REZOZEVE_TRC2, "Entering function \"%s\"", pFunctionName);
    rezozeveConfiguration* c;
    (void)rezozeve_getConfiguration(&c);
}

void rezozeve_APIFunctionExit(const char* pFunctionName, vuzo_zori_rc rc,
                              VUzoProcessingInfo** ppProcessingInfo) {
    VUzoProcessingInfo* info = nullptr;
    if (!rezozeve_memory_check_lowmem) {
        info = reinterpret_cast<VUzoProcessingInfo*>(ZORI_ALLOC_RAW(sizeof(VUzoProcessingInfo)));
        if (info) {
            info->rc = rc;
            info->pErrorText = nullptr;
            if (rezozeve_pErrorTextBuffer) {
                info->pErrorText = copy_string(rezozeve_pErrorTextBuffer);
                if (!info->pErrorText) {
                    ZORI_FREE(info);
                    info = nullptr;
                }
            }
        }
    }
    if (!info) info = &processingInfoLowMemoryStatic;
    *ppProcessingInfo = info;
    if (rezozeve_pErrorTextBuffer) ZORI_FREE(rezozeve_pErrorTextBuffer);
    rezozeve_pErrorTextBuffer = nullptr;
    rezozeve_errorTextBufferAllocatedLength = 0;
    rezozeve_trace(REZOZEVE_TRC2, "Exiting function \"%s\" with return code %d (message: %s)",
                   pFunctionName, int(info->rc),
                   info->pErrorText ? info->pErrorText : "<No message available>");
    rezozeve_releaseConfiguration(gpConfigurationBuffer, true);
}

void rezozeve_ProcessingInfoFree(VUzoProcessingInfo* p) {
    if (p == nullptr || p == &processingInfoLowMemoryStatic) return;
    if (p->pErrorText) ZORI_FREE(p->pErrorText);
    ZORI_FREE(p);
}

// ----------------------------------------------------------------- file I/O

long long rezozeve_preadAll(int fd, void* buf, size_t n, long long offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += size_t(r);
    }
    return (long long)done;
}

bool rezozeve_pwriteAll(int fd, const void* buf, size_t n, long long offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pwrite(fd, static_cast<const char*>(buf) + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

int rezozeve_readFile(int fd, unsigned char** ppData, size_t* pSize) {
    *ppData = nullptr;
    *pSize = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return 1;
    if (st.st_size <= 0) return 0;
    if (uint64_t(st.st_size) >= SIZE_MAX) return VUZO_ZORI_RC_LOW_MEMORY;
    size_t size = size_t(st.st_size);
    unsigned char* p = ZORI_ALLOC_RAW(size);
    if (!p) return VUZO_ZORI_RC_LOW_MEMORY;
    long long got = rezozeve_preadAll(fd, p, size, 0);
    if (got < 0) {
        ZORI_FREE(p);
        return 1;
    }
    *ppData = p;
    *pSize = size_t(got);
    return 0;
}

int rezozeve_createFile(const char* pPath, bool removeStale) {
    if (removeStale && unlink(pPath) != 0 && errno != ENOENT) return -1;
    int fd;
    do {
        fd = open(pPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool rezozeve_syncDirectory(const char* pDir) {
    int fd = open(pDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

namespace {

int open_read(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// --------------------------------------------------------- environment stamp

int TAVO_NiMyHostName(char* pHostName, size_t bufferLen) {
    struct utsname u;
    if (uname(&u) != 0) return 1;
    if (bufferLen == 0) return 0;
    size_t n = strnlen(u.nodename, bufferLen - 1);
    memcpy(pHostName, u.nodename, n);
    pHostName[n] = 0;
    return 0;
}

void rezozeve_getEnvironmentInfo(unsigned char* pEnvironmentInfo) {
    put_be64(pEnvironmentInfo + kStampTime, int64_t(time(nullptr)));

    char host[24];
    if (TAVO_NiMyHostName(host, sizeof host) != 0) strcpy(host, "<Determination failed>");
    strfcpy(reinterpret_cast<char*>(pEnvironmentInfo + kStampHost), host, int(kStampHostSize));

    // The real user's login name; without a password entry its number.
    char user[kStampUserSize + 1];
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
        strncpy(user, found->pw_name, kStampUserSize);
        user[kStampUserSize] = 0;
    } else {
        snprintf(user, sizeof user, "#%u", unsigned(getuid()));
    }
    strfcpy(reinterpret_cast<char*>(pEnvironmentInfo + kStampUser), user, int(kStampUserSize));
}

vuzo_zori_rc rezozeve_getCHARforUTF8(const unsigned char* pInUTF8, size_t inLengthBytes,
                                     char** ppOut, bool) {
    *ppOut = ZORI_ALLOC_CHAR(inLengthBytes + 1);
    if (!*ppOut) return VUZO_ZORI_RC_LOW_MEMORY;
    if (inLengthBytes) memcpy(*ppOut, pInUTF8, inLengthBytes);
    (*ppOut)[inLengthBytes] = 0;
    return VUZO_ZORI_RC_OK;
}

// ---------------------------------------------------------------------- keys

vuzo_zori_rc rezozeve_getHmacWorkingKey(unsigned char* pKey) {
    const char* v = getenv(kHmacSetting);
    if (v && *v) {
        bool ok = strlen(v) == 32;
        for (int i = 0; ok && i < 16; ++i) {
            int hi = hex_digit(v[2 * i]), lo = hex_digit(v[2 * i + 1]);
            if (hi < 0 || lo < 0) ok = false;
            else pKey[i] = (unsigned char)(hi << 4 | lo);
        }
        if (!ok) {
            explicit_bzero(pKey, 16);
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Setting %s must be 32 hexadecimal digits (the stored HMAC key)",
                           kHmacSetting);
            return VUZO_ZORI_RC_ENVIRONMENT;
        }
    } else {
        memcpy(pKey, rezozeveHmacKeyObscured, 16);
    }
    int rc = rsecedv1_encode_default_v1(pKey, 16);
    if (rc != 0) {
        explicit_bzero(pKey, 16);
        rezozeve_trace(REZOZEVE_TRCERR,
                       "The HMAC key cannot be prepared (return code %d); check setting "
                       "VUZO_DEFAULT_KEY8", rc);
        return VUZO_ZORI_RC_ENVIRONMENT;
    }
    return VUZO_ZORI_RC_OK;
}

int rezozeve_randomBytes(unsigned char* pBuffer, size_t length) {
    // The operating system's entropy; the kernel library's generator can take
    // its place here once it is available.
    size_t done = 0;
    while (done < length) {
        ssize_t r = getrandom(pBuffer + done, length - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return errno ? errno : EIO;
        done += size_t(r);
    }
    return 0;
}

namespace {

enum class KeyRead { Missing, Found, Empty, Short, WrongType };

KeyRead read_key_file(const char* path, unsigned char* pKey) {
    int fd = open_read(path);
    if (fd < 0) return KeyRead::Missing;
    unsigned char rec[kKeyFileSize];
    long long got = rezozeve_preadAll(fd, rec, sizeof rec, 0);
    close(fd);
    KeyRead r;
    if (got <= 0) r = KeyRead::Empty;
    else if (size_t(got) < kKeyFileSize) r = KeyRead::Short;
    else if (rec[kKeyType] != 1) r = KeyRead::WrongType;
    else {
        memcpy(pKey, rec + kKeyKey, kKeySize);
        rezozeve_trace(REZOZEVE_TRC3, "Key file content::");
        rezozeve_hextrace(rec, sizeof rec, 1, rec + kKeyKey, rec + kKeyKey + kKeySize);
        r = KeyRead::Found;
    }
    explicit_bzero(rec, sizeof rec);
    return r;
}

}  // namespace

vuzo_zori_rc rezozeve_getKeyFromKeyfile(unsigned char* pGlobalKey) {
    rezozeveConfiguration* c;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    switch (read_key_file(c->pKeyFile, pGlobalKey)) {
    case KeyRead::Missing:
        memcpy(pGlobalKey, rezozeveDefaultGlobalKey, kKeySize);
        rezozeve_trace(REZOZEVE_TRC2, "Key file \"%s\" not found, using default key", c->pKeyFile);
        return VUZO_ZORI_RC_OK;
    case KeyRead::Empty:
        memcpy(pGlobalKey, rezozeveDefaultGlobalKey, kKeySize);
        rezozeve_trace(REZOZEVE_TRC2, "Key file \"%s\" empty; using default key", c->pKeyFile);
        return VUZO_ZORI_RC_OK;
    case KeyRead::Short:
        rezozeve_trace(REZOZEVE_TRCERR,
                       "Key file \"%s\" has content that is shorter than the expected length",
                       c->pKeyFile);
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    case KeyRead::WrongType:
        rezozeve_trace(REZOZEVE_TRCERR, "Key file \"%s\" has wrong type code", c->pKeyFile);
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    case KeyRead::Found:
        break;
    }
    rezozeve_trace(REZOZEVE_TRC2, "Key read from key file \"%s\"", c->pKeyFile);
    return VUZO_ZORI_RC_OK;
}

void rezozeve_getKeyFromKeyfileBackup(unsigned char* pKey, bool* pFound) {
    *pFound = false;
    rezozeveConfiguration* c;
    if (rezozeve_getConfiguration(&c) != VUZO_ZORI_RC_OK) return;
    *pFound = read_key_file(c->pKeyFileBackup, pKey) == KeyRead::Found;
}

vuzo_zori_rc rezozeve_checkForExistingBackupFiles(void) {
    rezozeveConfiguration* c;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    int fd = open_read(c->pDataFileBackup);
    if (fd >= 0) {
        close(fd);
        rezozeve_trace(REZOZEVE_TRCERR,
                       "The data file backup at location \"%s\" exists. This indicates that a "
                       "previous conversion process terminated incompletely and the current data "
                       "file might be corrupt. Review the current status of the secure storage "
                       "with the \"list\" command. If necessary, restore the backup by renaming it "
                       "to \"%s\" and check again. When you have the correct file restored as data "
                       "file, delete the backup file manually.",
                       c->pDataFileBackup, c->pDataFile);
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    }
    fd = open_read(c->pKeyFileBackup);
    if (fd >= 0) {
        close(fd);
        rezozeve_trace(REZOZEVE_TRCERR,
                       "The key file backup at location \"%s\" exists. This indicates that a "
                       "previous conversion process terminated incompletely and the current data "
                       "file might be corrupt. Review the current status of the secure storage "
                       "with the \"list\" command. If necessary, restore the backup by renaming it "
                       "to \"%s\" and check again. When you have the correct file restored as key "
                       "file, delete the backup file manually.",
                       c->pKeyFileBackup, c->pKeyFile);
        return VUZO_ZORI_RC_FILE_CORRUPTION;
    }
    return VUZO_ZORI_RC_OK;
}

// ---------------------------------------------------------------------- lock

namespace {

enum class Probe { Created, Held, Stale, Malformed, Gone, Error };

// Reports the holder named in a whole, valid lock record.
void report_holder(const unsigned char* rec) {
    char user[kStampUserSize + 1], host[kStampHostSize + 1], when[64] = "";
    strzcpy(user, reinterpret_cast<const char*>(rec + kLockStamp + kStampUser), int(kStampUserSize));
    strzcpy(host, reinterpret_cast<const char*>(rec + kLockStamp + kStampHost), int(kStampHostSize));
    time_t t = time_t(get_be64(rec + kLockStamp + kStampTime));
    struct tm tm;
    if (gmtime_r(&t, &tm)) strftime(when, sizeof when, "%Y-%m-%d  %H:%M:%S  UTC", &tm);
    rezozeve_trace(REZOZEVE_TRCERR,
                   "Update of the secure storage is locked for %s by user \"%s\" from host \"%s\" "
                   "since \"%s\"",
                   rec[kLockType] != 0 ? "update" : "read", user, host, when);
}

bool same_file(int fd, const char* path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Looks at an existing lock file. A holder keeps an flock on it while it
// lives, and takes that flock before it writes its record: a file whose
// flock can be taken was left by a process that has ended, whole or cut
// short by a kill or a full disk, and is removed. A short file whose flock
// is held belongs to a creator still writing its record, which is re-read
// a few times to name the holder.
Probe probe_existing_lock(const char* path) {
    for (int attempt = 0;; ++attempt) {
        int fd = open_read(path);
        if (fd < 0) return errno == ENOENT ? Probe::Gone : Probe::Error;
        bool free_lock = flock(fd, LOCK_EX | LOCK_NB) == 0;
        unsigned char rec[kLockFileSize];
        long long got = rezozeve_preadAll(fd, rec, sizeof rec, 0);
        if (got < 0) got = 0;
        bool whole = size_t(got) == kLockFileSize;
        bool valid = whole && memcmp(rec, kLockPreambleText, kLockPreambleSize) == 0 &&
                     rec[kLockFileType] == 1;
        if (whole && !valid) {
            close(fd);
            rezozeve_trace(REZOZEVE_TRCERR, "Lockfile at \"%s\" has unexpected content", path);
            return Probe::Malformed;
        }
        if (!free_lock) {
            close(fd);
            if (!whole && attempt < 20) {  // its creator is writing the record
                usleep(1000);
                continue;
            }
            if (valid) {
                report_holder(rec);
            } else {
                rezozeve_trace(REZOZEVE_TRCERR,
                               "Update of the secure storage is locked by another process "
                               "(lock file \"%s\")", path);
            }
            return Probe::Held;
        }
        // Stale: remove it while holding its flock, unless it was replaced.
        if (!same_file(fd, path)) {
            close(fd);
            if (attempt < 50) continue;
            rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", path);
            return Probe::Error;
        }
        char user[kStampUserSize + 1] = "";
        if (whole)
            strzcpy(user, reinterpret_cast<const char*>(rec + kLockStamp + kStampUser),
                    int(kStampUserSize));
        if (unlink(path) != 0 && errno != ENOENT) {
            int e = errno;
            close(fd);
            rezozeve_trace(REZOZEVE_TRCERR,
                           "Unable to remove stale lock file \"%s\" of an ended process; error code %d",
                           path, e);
            return Probe::Error;
        }
        close(fd);
        if (whole) {
            rezozeve_trace(REZOZEVE_TRC1,
                           "Removed stale lock file \"%s\" of an ended process of user \"%s\"", path,
                           user);
        } else {
            rezozeve_trace(REZOZEVE_TRC1,
                           "Removed incomplete lock file \"%s\" (%d of %d bytes) of an ended process",
                           path, int(got), int(kLockFileSize));
        }
        return Probe::Stale;
    }
}

// Writes the record into a lock file just created. The flock comes first,
// so that nobody takes the new file for a stale one once it is held; a
// prober that took the flock before it may have removed the empty file as
// stale meanwhile, which the check of the name afterwards finds (Probe::Gone:
// try again). A record that cannot be written takes its file along, so that
// no short lock file is left behind.
Probe take_created_lock(int fd, const char* path) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!same_file(fd, path)) return Probe::Gone;
    unsigned char rec[kLockFileSize];
    memcpy(rec + kLockPreamble, kLockPreambleText, kLockPreambleSize);
    rec[kLockFileType] = 1;
    rec[kLockType] = 1;
    rezozeve_getEnvironmentInfo(rec + kLockStamp);
    if (!rezozeve_pwriteAll(fd, rec, sizeof rec, 0)) {
        int e = errno;
        (void)unlink(path);  // still ours: nobody removes a held lock file as stale
        rezozeve_trace(REZOZEVE_TRCERR, "Unable to write content to lockfile \"%s\"", path);
        rezozeve_trace(REZOZEVE_TRC1, "Lock record write failed with error code %d; lock file removed",
                       e);
        return Probe::Error;
    }
    return Probe::Created;
}

}  // namespace

vuzo_zori_rc rezozeve_lockSet(void) {
    rezozeveConfiguration* c;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    for (int round = 0; round < 5; ++round) {
        int fd = rezozeve_createFile(c->pLockFile, false);
        if (fd >= 0) {
            Probe taken = take_created_lock(fd, c->pLockFile);
            if (taken != Probe::Created) {
                close(fd);
                if (taken == Probe::Gone) continue;
                return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
            }
            if (gLockFd >= 0) close(gLockFd);
            gLockFd = fd;
            return VUZO_ZORI_RC_OK;
        }
        if (errno != EEXIST) {
            rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", c->pLockFile);
            return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        }
        switch (probe_existing_lock(c->pLockFile)) {
        case Probe::Held: return VUZO_ZORI_RC_CONCURRENT_UPDATE;
        case Probe::Malformed: return VUZO_ZORI_RC_FILE_CORRUPTION;
        case Probe::Error: return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        case Probe::Stale:
        case Probe::Gone:
        case Probe::Created: break;  // try to create it again
        }
    }
    rezozeve_trace(REZOZEVE_TRCERR, "Unable to open lockfile \"%s\" for write", c->pLockFile);
    return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
}

vuzo_zori_rc rezozeve_lockRemove(void) {
    rezozeveConfiguration* c;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&c);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    int err = 0;
    // Our own lock is removed only while the name still refers to it: after a
    // forced removal the name may belong to another updater.
    if (gLockFd < 0 || same_file(gLockFd, c->pLockFile)) {
        if (unlink(c->pLockFile) != 0) err = errno;
    }
    if (gLockFd >= 0) {
        close(gLockFd);
        gLockFd = -1;
    }
    if (err != 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "Unable to remove lock file \"%s\"; error code %d",
                       c->pLockFile, err);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    return VUZO_ZORI_RC_OK;
}

// ------------------------------------------------------------- forced removal

VUzoZORiRemoveLockAPI* VUzoZORiRemoveLockAPIGet(void) {
    rezozeve_clearMemoryFlags();
    auto* p = reinterpret_cast<VUzoZORiRemoveLockAPI*>(ZORI_ALLOC_RAW(sizeof(VUzoZORiRemoveLockAPI)));
    if (p) p->out_pProcessingInfo = nullptr;
    return p;
}

void VUzoZORiRemoveLock(VUzoZORiRemoveLockAPI* pAPI) {
    static const char kName[] = "VUzoZORiRemoveLock";
    rezozeve_APIFunctionEntry(kName);
    vuzo_zori_rc rc = rezozeve_lockSet();
    if (rc == VUZO_ZORI_RC_OK) {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "The secure storage is currently not locked, therefore the operation for "
                       "forced removal of the lock has no effect");
        (void)rezozeve_lockRemove();
        rc = VUZO_ZORI_RC_VAULTADM_USAGE;
    } else if (rc == VUZO_ZORI_RC_CONCURRENT_UPDATE) {
        rc = rezozeve_lockRemove();
    }
    rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

void VUzoZORiRemoveLockAPIRelease(VUzoZORiRemoveLockAPI* pAPI) {
    if (!pAPI) return;
    rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
    ZORI_FREE(pAPI);
}

// ------------------------------------------------------- character helpers

void TAVO_UcnToA7n(char* dst, const char* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = (static_cast<unsigned char>(src[i]) & 0x80) ? '#' : src[i];
}

void TAVO_A7nToUcn(char* dst, const char* src, size_t n) { TAVO_UcnToA7n(dst, src, n); }

namespace {

template <class Out, class In>
int copy_bytes(Out** pp_out, const Out* p_outend, const In** pp_in, const In* p_inend,
               bool* pNUcNoASCII7bit) {
    if (pNUcNoASCII7bit) *pNUcNoASCII7bit = false;
    while (*pp_in < p_inend) {
        if (*pp_out >= p_outend) return 32;
        **pp_out = Out(**pp_in);
        ++*pp_out;
        ++*pp_in;
    }
    return 0;
}

}  // namespace

int VUzoZORiUcnToUtf8n(unsigned char** pp_out, const unsigned char* p_outend, const char** pp_in,
                       const char* p_inend, bool, bool* pNUcNoASCII7bit) {
    return copy_bytes(pp_out, p_outend, pp_in, p_inend, pNUcNoASCII7bit);
}

int VUzoZORiUtf8nToUcn(char** pp_out, const char* p_outend, const unsigned char** pp_in,
                       const unsigned char* p_inend, bool, bool* pNUcNoASCII7bit) {
    return copy_bytes(pp_out, p_outend, pp_in, p_inend, pNUcNoASCII7bit);
}
