// Secure storage: list every record, and convert the store to a new key.
#include "Interfaces/SecureStore/impl/rezozeve_records.h"

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "BasisClient/System/UX.hpp"
#include "flat/qorstr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

using namespace zori;

namespace {

// ---------------------------------------------------------------------- list

struct rezozeveListComm {
    VUzoZORiListRecordsAPI* pAPI;
    bool countOnly;
    bool keyRead;
    unsigned char key[kKeySize];
};

VUzoZORiListRecordStatus status_of(const unsigned char* dh) {
    bool plain = dh[kDataPlaintext] != 0, binary = dh[kDataBinary] != 0;
    if (binary) return plain ? VUZO_ZORI_RECORD_STATUS_OK_BINARY_PLAIN : VUZO_ZORI_RECORD_STATUS_OK_BINARY_ENCRYPTED;
    return plain ? VUZO_ZORI_RECORD_STATUS_OK_TEXT_PLAIN : VUZO_ZORI_RECORD_STATUS_OK_TEXT_ENCRYPTED;
}

void rezozeve_loopCallbackListRecords(const rezozeveRecordView* r, size_t, void* pComm,
                                      bool* pExitLoop, vuzo_zori_rc* pRc) {
    auto* c = static_cast<rezozeveListComm*>(pComm);
    if (r == nullptr) return;
    VUzoZORiListRecordsAPI* api = c->pAPI;
    if (r->pDataHeader[kDataDeleted] != 0) {
        ++api->out_numberDeletedRecords;
        return;
    }
    ++api->out_numberActiveRecords;
    if (c->countOnly) return;
    VUzoZORiListRecordLine& line = api->out_pRecords[api->out_numberActiveRecords - 1];
    line.lastUpdated = time_t(get_be64(r->pDataHeader + kDataStamp + kStampTime));
    line.pKey = ZORI_ALLOC_CHAR(kDataIdSize + 1);
    if (!line.pKey) {
        *pRc = VUZO_ZORI_RC_LOW_MEMORY;
        *pExitLoop = true;
        return;
    }
    strzcpy(line.pKey, reinterpret_cast<const char*>(r->pDataHeader + kDataId), int(kDataIdSize));
    if (!c->keyRead) {
        vuzo_zori_rc rc = rezozeve_getKeyFromKeyfile(c->key);
        if (rc != VUZO_ZORI_RC_OK) {
            *pRc = rc;
            *pExitLoop = true;
            return;
        }
        c->keyRead = true;
    }
    unsigned char* value = nullptr;
    size_t length = 0;
    rezozeveKeySource source;
    vuzo_zori_rc rc = rezozeve_openRecord(r, c->key, &value, &length, &source);
    rezozeve_freeValue(value, length);
    line.status = rc == VUZO_ZORI_RC_OK ? status_of(r->pDataHeader)
                  : rc == VUZO_ZORI_RC_INCORRECT_KEY ? VUZO_ZORI_RECORD_STATUS_WRONG_KEY
                                                     : VUZO_ZORI_RECORD_STATUS_ERROR;
}

vuzo_zori_rc list_records(VUzoZORiListRecordsAPI* api) {
    rezozeveConfiguration* cfg;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&cfg);
    if (rc != VUZO_ZORI_RC_OK) return rc;
    api->out_pDatafile = rezozeve_copyString(cfg->pDataFile);
    api->out_pKeyfile = rezozeve_copyString(cfg->pKeyFile);
    if (!api->out_pDatafile || !api->out_pKeyfile) return VUZO_ZORI_RC_LOW_MEMORY;
    api->out_numberActiveRecords = api->out_numberDeletedRecords = 0;
    api->out_pRecords = nullptr;
    int fd = rezozeve_openRead(cfg->pDataFile);
    unsigned char* image = nullptr;
    size_t size = 0;
    int r = fd < 0 ? 1 : rezozeve_readFile(fd, &image, &size);
    if (fd >= 0) close(fd);
    if (r == VUZO_ZORI_RC_LOW_MEMORY) return VUZO_ZORI_RC_LOW_MEMORY;
    if (r != 0) {
        rezozeve_trace(REZOZEVE_TRC2, "Data file \"%s\" not existing; returning empty list", cfg->pDataFile);
        return VUZO_ZORI_RC_OK;
    }
    rezozeveListComm c;
    memset(&c, 0, sizeof c);
    c.pAPI = api;
    c.countOnly = true;
    rc = rezozeve_genericLooper(image, size, &c, rezozeve_loopCallbackListRecords);
    if (rc == VUZO_ZORI_RC_OK) {
        size_t lines = api->out_numberActiveRecords + 1;
        api->out_pRecords = reinterpret_cast<VUzoZORiListRecordLine*>(
            ZORI_ALLOC_RAW(lines * sizeof(VUzoZORiListRecordLine)));
        if (!api->out_pRecords) {
            api->out_numberActiveRecords = 0;
            rc = VUZO_ZORI_RC_LOW_MEMORY;
        } else {
            memset(api->out_pRecords, 0, lines * sizeof(VUzoZORiListRecordLine));
            api->out_numberActiveRecords = api->out_numberDeletedRecords = 0;
            c.countOnly = false;
            rc = rezozeve_genericLooper(image, size, &c, rezozeve_loopCallbackListRecords);
        }
    } else {
        api->out_numberActiveRecords = 0;  // no lines were made
    }
    explicit_bzero(c.key, sizeof c.key);
    if (image) ZORI_FREE(image);
    return rc;
}

}  // namespace

VUzoZORiListRecordsAPI* VUzoZORiListRecordsAPIGet(void) {
    rezozeve_clearMemoryFlags();
    auto* p = reinterpret_cast<VUzoZORiListRecordsAPI*>(ZORI_ALLOC_RAW(sizeof(VUzoZORiListRecordsAPI)));
    if (p) memset(p, 0, sizeof *p);
    return p;
}

void VUzoZORiListRecords(VUzoZORiListRecordsAPI* pAPI) {
    // Nothing a list does waits: a cancel acts after the call.
    const System::UX::CancelHold hold;
    static const char kName[] = "VUzoZORiListRecords";
    rezozeve_APIFunctionEntry(kName);
    vuzo_zori_rc rc = list_records(pAPI);
    rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

void VUzoZORiListRecordsAPIRelease(VUzoZORiListRecordsAPI* pAPI) {
    if (!pAPI) return;
    rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
    if (pAPI->out_pRecords) {
        for (size_t i = 0; i < pAPI->out_numberActiveRecords; ++i)
            if (pAPI->out_pRecords[i].pKey) ZORI_FREE(pAPI->out_pRecords[i].pKey);
        ZORI_FREE(pAPI->out_pRecords);
    }
    if (pAPI->out_pDatafile) ZORI_FREE(pAPI->out_pDatafile);
    if (pAPI->out_pKeyfile) ZORI_FREE(pAPI->out_pKeyfile);
    ZORI_FREE(pAPI);
}

// ------------------------------------------------------------------- convert

namespace {

rezozeveConvertStepHook convertStepHook = nullptr;

}  // namespace

void rezozeve_testSetConvertStepHook(rezozeveConvertStepHook hook) { convertStepHook = hook; }
void rezozeve_convertStep(int step) {
    if (convertStepHook) convertStepHook(step);
}

namespace {

struct rezozeveConvertComm {
    int tempFd;
    long long written;
    const unsigned char* pOldKey;
    const unsigned char* pCurrentKey;
    const unsigned char* pNewKey;
    int* pNumberRecordsPlain;
    int* pNumberRecordsSecureReadable;
    int* pNumberRecordsSecureNotReadable;
};

// Writes one record: new record header, the source data header with a new
// HMAC, the payload.
vuzo_zori_rc write_record(rezozeveConvertComm* c, const unsigned char* dataHeader,
                          const unsigned char* payload, size_t plen) {
    size_t n = kRecordHeadersSize + plen;
    unsigned char* rec = ZORI_ALLOC_RAW(n);
    if (!rec) return VUZO_ZORI_RC_LOW_MEMORY;
    memset(rec, 0, kRecHeaderSize);
    memcpy(rec + kRecPreamble, kDataPreamble, kRecPreambleSize);
    put_be32(rec + kRecLength, uint32_t(n));
    rec[kRecType] = 1;
    memcpy(rec + kRecHeaderSize, dataHeader, kDataHeaderSize);
    if (plen) memcpy(rec + kRecordHeadersSize, payload, plen);
    vuzo_zori_rc rc = rezozeve_computeHmac(rec + kRecHeaderSize, rec + kRecordHeadersSize, plen,
                                           rec + kRecHeaderSize + kDataHmac);
    if (rc == VUZO_ZORI_RC_OK) {
        if (!rezozeve_pwriteAll(c->tempFd, rec, n, c->written)) {
            rezozeve_trace(REZOZEVE_TRCERR, "EOF at writing record data to temporary file");
            rc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        } else {
            c->written += (long long)n;
        }
    }
    rezozeve_freeValue(rec, n);
    return rc;
}

void rezozeve_loopCallbackConvert(const rezozeveRecordView* r, size_t, void* pComm,
                                  bool* pExitLoop, vuzo_zori_rc* pRc) {
    auto* c = static_cast<rezozeveConvertComm*>(pComm);
    if (r == nullptr || r->pDataHeader[kDataDeleted] != 0) return;
    vuzo_zori_rc rc = rezozeve_checkRecordIntegrity(r);
    if (rc != VUZO_ZORI_RC_OK) {
        *pRc = rc;
        *pExitLoop = true;
        return;
    }
    bool plain = r->pDataHeader[kDataPlaintext] != 0;
    unsigned char* value = nullptr;
    size_t length = 0;
    rezozeveKeySource source;
    rc = rezozeve_getPayloadApplicationDataFromRecordData(
        r->payloadLength, r->pPayload, reinterpret_cast<const char*>(r->pDataHeader + kDataId), plain,
        c->pCurrentKey, c->pOldKey, c->pNewKey, &value, &length, &source);
    if (rc == VUZO_ZORI_RC_INCORRECT_KEY) {
        ++*c->pNumberRecordsSecureNotReadable;
        rc = write_record(c, r->pDataHeader, r->pPayload, r->payloadLength);
    } else if (rc != VUZO_ZORI_RC_OK) {
        rezozeve_trace(REZOZEVE_TRCERR,
                       "During conversion an error has occurred when reading the source record");
    } else {
        rezozeveApplPayload v = {false, plain, r->pDataHeader[kDataBinary] != 0, value, length};
        unsigned char* payload = nullptr;
        size_t plen = 0;
        rc = rezozeve_getPayloadRecordDataFromApplicationData(
            &v, c->pNewKey ? c->pNewKey : c->pCurrentKey, &plen, &payload);
        if (rc == VUZO_ZORI_RC_OK) {
            ++*(plain ? c->pNumberRecordsPlain : c->pNumberRecordsSecureReadable);
            rc = write_record(c, r->pDataHeader, payload, plen);
            rezozeve_freeValue(payload, plen);
        }
    }
    rezozeve_freeValue(value, length);
    if (rc != VUZO_ZORI_RC_OK) {
        *pRc = rc;
        *pExitLoop = true;
    }
}

// Copies an open file byte for byte into a new file (mode 0600) and flushes
// it; the new file goes again when the copy fails.
bool copy_file(int in, const char* to) {
    int out = rezozeve_createFile(to);
    bool ok = out >= 0;
    unsigned char buf[1024];
    long long off = 0;
    while (ok) {
        long long n = rezozeve_preadAll(in, buf, sizeof buf, off);
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = rezozeve_pwriteAll(out, buf, size_t(n), off);
        off += n;
    }
    if (ok) ok = fsync(out) == 0;
    if (out >= 0) close(out);
    if (!ok && out >= 0) unlink(to);
    explicit_bzero(buf, sizeof buf);
    return ok;
}

bool exists(const char* path) {
    int fd = rezozeve_openRead(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Whether an existing file can be opened for writing.
bool writable(const char* path) {
  int fd = rezozeve_openRegular(path, O_RDWR);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The new data and key files are built as "<file>.new" and put in place
// under the update lock (see FileAccess::FileReplacement); a temporary file
// that is not placed goes with its replacement.
const char kTempSuffix[] = ".new";

// The files of one convert. Its replacements are begun before any backup is
// made: they take every lock the convert needs (the data and key files' own,
// and the folder's for their temporary names), so a convert that cannot have
// one ends before it has changed anything. A backup left behind refuses
// every later update, and only a convert that has begun may leave one.
struct ConvertFiles {
    explicit ConvertFiles(const rezozeveConfiguration* cfg)
        : data(cfg->pDataFile, kTempSuffix), key(cfg->pKeyFile, kTempSuffix) {}
    FileAccess::FileReplacement data;
    FileAccess::FileReplacement key;
    bool dataBackup = false;
};

// Traces why a replacement failed; the reason joins the error text, after
// the caller's own statement.
void trace_failure(const FileAccess::FileReplacement& r) { rezozeve_trace(REZOZEVE_TRCERR, "%s", r.failure()); }

void remove_backups(const rezozeveConfiguration* cfg) {
    unlink(cfg->pDataFileBackup);
    unlink(cfg->pKeyFileBackup);
    rezozeve_syncDirectory(cfg->pDataDir);
    if (strcmp(cfg->pDataDir, cfg->pKeyDir) != 0) rezozeve_syncDirectory(cfg->pKeyDir);
}

// Probes the data file and, with a new key, the key file: they must be
// writable, or creatable when missing.
vuzo_zori_rc probe_targets(const rezozeveConfiguration* cfg, bool newKey) {
    rezozeve_trace(REZOZEVE_TRC2, "Data file is \"%s\"", cfg->pDataFile);
    struct Target { const char* path; const char* what; bool used; };
    const Target targets[2] = {{cfg->pDataFile, "Data", true}, {cfg->pKeyFile, "Key", newKey}};
    for (const Target& t : targets) {
        if (!t.used) continue;
        if (t.path == cfg->pKeyFile) rezozeve_trace(REZOZEVE_TRC2, "Key file is \"%s\"", cfg->pKeyFile);
        if (exists(t.path)) {
            rezozeve_trace(REZOZEVE_TRC2, "File exists already");
            if (!writable(t.path)) {
                rezozeve_trace(REZOZEVE_TRCERR, "%s file \"%s\" cannot be opened for write", t.what, t.path);
                return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
            }
            rezozeve_trace(REZOZEVE_TRC2, "File can be opened for update; closing again");
        } else {
            rezozeve_trace(REZOZEVE_TRC2, "Open for read failed");
            // Its temporary file is made and goes again with the probe.
            FileAccess::FileReplacement probe(t.path, kTempSuffix);
            if (probe.begin() != Diagnose::SYSRC_OK) {
                trace_failure(probe);
                rezozeve_trace(REZOZEVE_TRCERR, "%s file \"%s\" does not exist and cannot be created", t.what, t.path);
                return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
            }
            rezozeve_trace(REZOZEVE_TRC2,
                           "Open for write to create successful; will remove again to restore previous state");
        }
    }
    return VUZO_ZORI_RC_OK;
}

// Begins the replacement of the data file, when there is one, and with a
// new key that of the key file: their locks are held from here to the end.
vuzo_zori_rc take_locks(const rezozeveConfiguration* cfg, ConvertFiles& f, bool newKey) {
    if (exists(cfg->pDataFile) && f.data.begin() != Diagnose::SYSRC_OK) {
        trace_failure(f.data);
        rezozeve_trace(REZOZEVE_TRCERR, "Data file \"%s\" cannot be opened for write", cfg->pDataFile);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    if (newKey && f.key.begin() != Diagnose::SYSRC_OK) {
        trace_failure(f.key);
        rezozeve_trace(REZOZEVE_TRCERR, "Key file \"%s\" cannot be opened for write", cfg->pKeyFile);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    return VUZO_ZORI_RC_OK;
}

// Copies the files as locked: the backups hold what the convert rewrites.
vuzo_zori_rc make_backups(const rezozeveConfiguration* cfg, ConvertFiles& f, bool newKey) {
    if (f.data.hasCurrent()) {
        rezozeve_trace(REZOZEVE_TRC2, "Backup data file is \"%s\"", cfg->pDataFileBackup);
        if (!copy_file(f.data.current(), cfg->pDataFileBackup)) {
            rezozeve_trace(REZOZEVE_TRCERR, "Data file backup \"%s\" cannot be created", cfg->pDataFileBackup);
            return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        }
        f.dataBackup = true;
    }
    if (newKey && f.key.hasCurrent()) {
        rezozeve_trace(REZOZEVE_TRC2, "Backup key file is \"%s\"", cfg->pKeyFileBackup);
        if (!copy_file(f.key.current(), cfg->pKeyFileBackup)) {
            if (f.dataBackup) unlink(cfg->pDataFileBackup);
            f.dataBackup = false;
            rezozeve_trace(REZOZEVE_TRCERR, "Key file backup \"%s\" cannot be created", cfg->pKeyFileBackup);
            return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        }
    }
    rezozeve_syncDirectory(cfg->pDataDir);
    if (strcmp(cfg->pDataDir, cfg->pKeyDir) != 0) rezozeve_syncDirectory(cfg->pKeyDir);
    return VUZO_ZORI_RC_OK;
}

// Rewrites the records of the data file backup into the data temp file.
vuzo_zori_rc rewrite_records(const rezozeveConfiguration* cfg, ConvertFiles& f, VUzoZORiConvertAPI* api,
                             unsigned char* current) {
    int in = rezozeve_openRead(cfg->pDataFileBackup);
    if (in < 0) {
        rezozeve_trace(REZOZEVE_TRCERR, "Data file backup \"%s\" cannot be created", cfg->pDataFileBackup);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    unsigned char* image = nullptr;
    size_t size = 0;
    int r = rezozeve_readFile(in, &image, &size);
    close(in);
    if (r != 0) return r == VUZO_ZORI_RC_LOW_MEMORY ? VUZO_ZORI_RC_LOW_MEMORY : VUZO_ZORI_RC_FILE_CORRUPTION;
    vuzo_zori_rc rc = rezozeve_getKeyFromKeyfile(current);
    if (rc == VUZO_ZORI_RC_OK) {
        rezozeveConvertComm c = {f.data.temporary(), 0, api->in_pOldKey, current, api->in_pNewKey,
                                 &api->out_numberRecordsPlain, &api->out_numberRecordsSecureReadable,
                                 &api->out_numberRecordsSecureNotReadable};
        rc = rezozeve_genericLooper(image, size, &c, rezozeve_loopCallbackConvert);
    }
    if (rc == VUZO_ZORI_RC_OK && f.data.sync() != Diagnose::SYSRC_OK) {
        rezozeve_trace(REZOZEVE_TRCERR, "EOF at writing record data to temporary file");
        rc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    if (image) ZORI_FREE(image);
    return rc;
}

vuzo_zori_rc write_key_temp(const rezozeveConfiguration* cfg, ConvertFiles& f, const unsigned char* key) {
    unsigned char rec[kKeyFileSize];
    memcpy(rec + kKeyPreamble, kKeyPreambleText, kKeyPreambleSize);
    rec[kKeyType] = 1;
    memcpy(rec + kKeyKey, key, kKeySize);
    rezozeve_getEnvironmentInfo(rec + kKeyStamp);
    bool ok = rezozeve_pwriteAll(f.key.temporary(), rec, sizeof rec, 0) && f.key.sync() == Diagnose::SYSRC_OK;
    if (!ok) {
        explicit_bzero(rec, sizeof rec);
        rezozeve_trace(REZOZEVE_TRCERR, "Cannot write new key into key file \"%s\"", cfg->pKeyFile);
        return VUZO_ZORI_RC_NO_WRITE_PERMISSION;
    }
    rezozeve_trace(REZOZEVE_TRC2, "Written key file::");
    rezozeve_hextrace(rec, sizeof rec, 1, rec + kKeyKey, rec + kKeyKey + kKeySize);
    explicit_bzero(rec, sizeof rec);
    return VUZO_ZORI_RC_OK;
}

// The locks, the backups and the new files of a convert, up to the renames;
// the temporary files that were not put in place go at its end. The new
// files are placed only once both backups are made and synced: readers fall
// back on them until the convert has ended.
vuzo_zori_rc convert_files(const rezozeveConfiguration* cfg, VUzoZORiConvertAPI* api, bool* pNoneReadable) {
    ConvertFiles f(cfg);
    bool newKey = api->in_pNewKey != nullptr;
    unsigned char current[kKeySize] = {0};

    vuzo_zori_rc rc = probe_targets(cfg, newKey);
    if (rc == VUZO_ZORI_RC_OK) rc = take_locks(cfg, f, newKey);
    if (rc == VUZO_ZORI_RC_OK) {
        rezozeve_convertStep(0);
        rc = make_backups(cfg, f, newKey);
    }
    if (rc == VUZO_ZORI_RC_OK) {
        rezozeve_convertStep(1);
        if (f.dataBackup) rc = rewrite_records(cfg, f, api, current);
    }
    if (rc == VUZO_ZORI_RC_OK) rezozeve_convertStep(2);
    // When the walk failed, the temp file goes and both backups stay.
    bool noneReadable = newKey && api->out_numberRecordsSecureReadable == 0 &&
                        api->out_numberRecordsSecureNotReadable > 0;
    *pNoneReadable = noneReadable;
    bool writeKey = rc == VUZO_ZORI_RC_OK && newKey && !noneReadable;
    if (writeKey) {
        rc = write_key_temp(cfg, f, api->in_pNewKey);
        if (rc == VUZO_ZORI_RC_OK) rezozeve_convertStep(3);
    }
    // Key first: until the data file follows, the old key is still in the
    // key file backup, which readers try.
    if (rc == VUZO_ZORI_RC_OK && writeKey) {
        if (f.key.commit() != Diagnose::SYSRC_OK) {
            trace_failure(f.key);
            rezozeve_trace(REZOZEVE_TRCERR, "Cannot write new key into key file \"%s\"", cfg->pKeyFile);
            rc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        } else {
            rezozeve_convertStep(4);
        }
    }
    if (rc == VUZO_ZORI_RC_OK && f.dataBackup) {
        if (f.data.commit() != Diagnose::SYSRC_OK) {
            trace_failure(f.data);
            rezozeve_trace(REZOZEVE_TRCERR, "Data file \"%s\" cannot be opened for write", cfg->pDataFile);
            rc = VUZO_ZORI_RC_NO_WRITE_PERMISSION;
        } else {
            rezozeve_convertStep(5);
        }
    }
    explicit_bzero(current, sizeof current);
    return rc;
}

// The steps of a convert after its lock is taken.
vuzo_zori_rc convert_locked(VUzoZORiConvertAPI* api) {
    rezozeveConfiguration* cfg;
    vuzo_zori_rc rc = rezozeve_getConfiguration(&cfg);
    if (rc == VUZO_ZORI_RC_OK) rc = rezozeve_checkForExistingBackupFiles();
    if (rc != VUZO_ZORI_RC_OK) return rc;
    bool noneReadable = false;
    rc = convert_files(cfg, api, &noneReadable);
    if (rc == VUZO_ZORI_RC_OK) {
        remove_backups(cfg);
        rezozeve_convertStep(6);
        if (noneReadable) {
            rezozeve_trace(REZOZEVE_TRCERR,
                           "No encrypted record in the secure storage could be successfully "
                           "converted to the new key because none was readable with the current "
                           "key, the default key or an externally provided key; no update was "
                           "executed");
            rc = VUZO_ZORI_RC_INCORRECT_KEY;
        }
    }
    return rc;
}

}  // namespace

VUzoZORiConvertAPI* VUzoZORiConvertAPIGet(void) {
    rezozeve_clearMemoryFlags();
    auto* p = reinterpret_cast<VUzoZORiConvertAPI*>(ZORI_ALLOC_RAW(sizeof(VUzoZORiConvertAPI)));
    if (p) memset(p, 0, sizeof *p);
    return p;
}

void VUzoZORiConvert(VUzoZORiConvertAPI* pAPI) {
    // The update lock and its file are given up by hand: a cancel acts
    // nowhere in the call, its lock waits included.
    const System::UX::CancelHold hold(System::UX::CancelHold::WAITS_TOO);
    static const char kName[] = "VUzoZORiConvert";
    rezozeve_APIFunctionEntry(kName);
    vuzo_zori_rc rc = rezozeve_lockSet();
    if (rc == VUZO_ZORI_RC_OK) {
        rc = convert_locked(pAPI);
        (void)rezozeve_lockRemove();
    }
    rezozeve_APIFunctionExit(kName, rc, &pAPI->out_pProcessingInfo);
}

void VUzoZORiConvertAPIRelease(VUzoZORiConvertAPI* pAPI) {
    if (!pAPI) return;
    rezozeve_ProcessingInfoFree(pAPI->out_pProcessingInfo);
    ZORI_FREE(pAPI);
}
