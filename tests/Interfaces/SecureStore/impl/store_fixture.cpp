/*
 * Sets up a secure store in a fresh temporary folder for each test and runs single store
 * operations against it. SetUp points the store at that folder under the name KRO, shortens the
 * retry wait and turns on the memory check. TearDown reads the memory state before undoing those
 * settings and deleting the folder. Each operation helper gets an API block, fills its inputs,
 * runs the call, and copies rc, error text and outputs into plain result structs before releasing
 * the block. Free helpers read and write raw files, build key-file bytes and run a program with
 * its standard output captured.
 */
#include "store_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

// Passed to posix_spawn so the child gets this process's current environment, including any
// variables an EnvVar has changed.
extern char** environ;

namespace zori_test {

namespace {

// Gives an empty string when either the processing info or its text pointer is null, since
// building a std::string from a null pointer is undefined.
std::string text_of(const VUzoProcessingInfo* p) {
    return p && p->pErrorText ? p->pErrorText : "";
}

}  // namespace

void StoreTest::SetUp() {
    tmp_.reset(new veldra_test::TempDir("zori-test"));
    // A fatal assertion here ends SetUp before any store configuration is touched.
    ASSERT_FALSE(tmp_->path().empty());
    dir_ = tmp_->path();
    // The reset comes before the new configuration, so the store starts from only what this test
    // sets.
    rezozeve_testResetConfiguration();
    // The same folder is passed for both paths, so the store's files land under dir_ as
    // ZORI_KRO.<ext>, the names path() builds.
    TAVO_VUzoZORiSetConfiguration("KRO", dir_.c_str(), dir_.c_str());
    // TearDown sets this back to 600000.
    rezozeve_testSetRetryWait(1000);
    rezozeve_activateMemoryCheck(true);
}

void StoreTest::TearDown() {
    // EXPECT rather than ASSERT, so the rest of TearDown still runs when the check fails; the
    // check is read before it is switched off.
    EXPECT_FALSE(rezozeve_checkMemoryState()) << "the store leaked or freed wrongly";
    rezozeve_activateMemoryCheck(false);
    rezozeve_testSetRetryWait(600000);
    rezozeve_testSetConvertStepHook(nullptr);
    rezozeve_testResetConfiguration();
    // Deleting the folder comes last, after the store's configuration no longer points at it.
    tmp_.reset();
}

OpResult StoreTest::put(const std::string& key, const char* value, bool plaintext) {
    TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
    p->in_pKey = key.c_str();
    p->in_pValue = value;
    p->in_storePlaintext = plaintext;
    TAVO_VUzoZORiPutRecord(p);
    // rc and text are copied out before the block is released, because text_of copies the error
    // text into a std::string.
    OpResult r{p->out_pProcessingInfo->rc, text_of(p->out_pProcessingInfo)};
    TAVO_VUzoZORiPutRecordAPIRelease(p);
    return r;
}

OpResult StoreTest::putBinary(const std::string& key, const std::vector<unsigned char>& value,
                              bool plaintext) {
    TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
    p->in_pKey = key.c_str();
    p->in_isBinary = true;
    // An empty vector's data() may be null; the static byte gives a non-null pointer while the
    // length stays 0.
    static const unsigned char empty = 0;
    p->in_pValueX = value.empty() ? &empty : value.data();
    p->in_pValueXLen = value.size();
    p->in_storePlaintext = plaintext;
    TAVO_VUzoZORiPutRecord(p);
    OpResult r{p->out_pProcessingInfo->rc, text_of(p->out_pProcessingInfo)};
    TAVO_VUzoZORiPutRecordAPIRelease(p);
    return r;
}

// A put with a null value; the plaintext flag takes its default of true.
OpResult StoreTest::remove(const std::string& key) { return put(key, nullptr); }

OpResult StoreTest::putKeepingTheLock(const std::string& key, const char* value) {
    TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
    p->in_pKey = key.c_str();
    p->in_pValue = value;
    p->in_storePlaintext = true;
    p->internalOpaque->in_forgetLockRemoval = true;
    TAVO_VUzoZORiPutRecord(p);
    OpResult r{p->out_pProcessingInfo->rc, text_of(p->out_pProcessingInfo)};
    TAVO_VUzoZORiPutRecordAPIRelease(p);
    return r;
}

GetResult StoreTest::get(const std::string& key, bool noRepeat) {
    TAVO_VUzoZORiGetRecordAPI* g = TAVO_VUzoZORiGetRecordAPIGet();
    g->in_pKey = key.c_str();
    // Defaults to true in the header.
    g->internalOpaque->in_noRepeatForCorruptFile = noRepeat;
    TAVO_VUzoZORiGetRecord(g);
    GetResult r;
    r.rc = g->out_pProcessingInfo->rc;
    r.text = text_of(g->out_pProcessingInfo);
    // Outputs are read only on rc 0; otherwise value stays empty, both flags false, source
    // REZOZEVE_KEYSOURCE_DEFAULT and stamp empty.
    if (r.rc == 0) {
        r.plain = g->out_isStoredAsPlaintext;
        r.binary = g->out_isBinary;
        // Binary values are copied by their length so zero bytes survive; text values are copied
        // up to their terminator.
        if (g->out_isBinary)
            r.value.assign(reinterpret_cast<char*>(g->out_pValueX), g->out_pValueXLen);
        else
            r.value = g->out_pValue;
        r.source = g->internalOpaque->out_keySource;
        // Copies exactly zori::kStampSize bytes from the environment info.
        r.stamp.assign(g->internalOpaque->out_pEnvironmentInfo,
                       g->internalOpaque->out_pEnvironmentInfo + zori::kStampSize);
    }
    TAVO_VUzoZORiGetRecordAPIRelease(g);
    return r;
}

ConvertResult StoreTest::convert(const unsigned char* newKey, const unsigned char* oldKey) {
    VUzoZORiConvertAPI* c = VUzoZORiConvertAPIGet();
    c->in_pNewKey = newKey;
    c->in_pOldKey = oldKey;
    VUzoZORiConvert(c);
    // The three counts go into ConvertResult in field order: plain, readable, unreadable.
    ConvertResult r{c->out_pProcessingInfo->rc, text_of(c->out_pProcessingInfo),
                    c->out_numberRecordsPlain, c->out_numberRecordsSecureReadable,
                    c->out_numberRecordsSecureNotReadable};
    VUzoZORiConvertAPIRelease(c);
    return r;
}

OpResult StoreTest::removeLock() {
    VUzoZORiRemoveLockAPI* p = VUzoZORiRemoveLockAPIGet();
    VUzoZORiRemoveLock(p);
    OpResult r{p->out_pProcessingInfo->rc, text_of(p->out_pProcessingInfo)};
    VUzoZORiRemoveLockAPIRelease(p);
    return r;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, since the stream iterator then equals
    // the end iterator at once.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed ASSERT returns from this helper only; the calling test goes on but is already
    // marked failed.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<unsigned char> keyFileBytes(const unsigned char* key) {
    // Bytes not set below stay spaces: the 11-byte marker at the start, a type byte of 1 at
    // kKeyType and kKeySize key bytes at kKeyKey.
    std::vector<unsigned char> b(zori::kKeyFileSize, ' ');
    memcpy(b.data(), "VUzoZORiKey", 11);
    b[zori::kKeyType] = 1;
    memcpy(b.data() + zori::kKeyKey, key, zori::kKeySize);
    return b;
}

// The child's stdout goes to the pipe's write end and it closes the read end; argv[0] is used as a
// path, since posix_spawn does not search PATH. Standard error is not captured.
int runProgram(const std::vector<std::string>& args, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close its own write end, or read below would never see end of file once the
    // child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[256];
    ssize_t n;
    out->clear();
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 for a child ended by a signal, as a killed hold probe is; -1 is also returned when the
    // pipe or the spawn fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zori_test
