// The secure storage shared between processes: an updater that holds the
// lock or is killed while it holds it, and a store shared by the i386 and the
// x86-64 build.
#include "store_fixture.h"
#include "support/skip.h"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"

extern char** environ;

using namespace zori_test;

namespace {

// Starts "zori_probe DIR hold" and waits until it holds the lock.
pid_t startHolder(const std::string& probe, const std::string& dir, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const char* argv[] = {probe.c_str(), dir.c_str(), "hold", nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, probe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    out->assign(buf, n > 0 ? size_t(n) : 0);
    return pid;
}

// How often the calling thread has slept so far, waiting for something.
long sleepsSoFar() {
    struct rusage u;
    return getrusage(RUSAGE_THREAD, &u) == 0 ? u.ru_nvcsw : 0;
}

void killHolder(pid_t pid) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

class ProcessTest : public StoreTest {
protected:
    void holderBlocksUntilKilled(const std::string& probe) {
        std::string out;
        pid_t pid = startHolder(probe, dir_, &out);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(out, "held\n");
        // Refused at once, not after waiting for the lock: quick, or, on a
        // machine too busy for that, without sleeping (the file system may
        // make it sleep once or twice).
        const auto start = std::chrono::steady_clock::now();
        const long sleeps = sleepsSoFar();
        OpResult p = put("KRO/A", "x");
        const long slept = sleepsSoFar() - sleeps;
        EXPECT_TRUE(std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500) || slept <= 2)
            << "the put slept " << slept << " times";
        EXPECT_EQ(p.rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
        EXPECT_EQ(p.text.rfind("Update of the secure storage is locked for update by user \"", 0), 0u)
            << p.text;
        unsigned char key[24] = {5};
        EXPECT_EQ(convert(key).rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
        EXPECT_EQ(get("KRO/PROBE/HOLD").value, "1");  // reads take no lock

        killHolder(pid);
        EXPECT_TRUE(fileExists(path("LCK")));
        OpResult after = put("KRO/A", "x");
        EXPECT_EQ(after.rc, 0) << after.text;
        EXPECT_FALSE(fileExists(path("LCK")));
        EXPECT_EQ(get("KRO/A").value, "x");
    }
};

TEST_F(ProcessTest, UpdaterKilledWhileHoldingTheLock) { holderBlocksUntilKilled(ZORI_PROBE_SELF); }

TEST_F(ProcessTest, OtherBuildHoldsTheLock) {
    if (!fileExists(ZORI_PROBE_OTHER)) VELDRA_SKIP_BY_DESIGN("the other build is not built (yet): ") << ZORI_PROBE_OTHER;
    holderBlocksUntilKilled(ZORI_PROBE_OTHER);
}

// Records written by one build read in the other, both ways, plain and
// encrypted, and after a convert to a new key.
TEST_F(ProcessTest, StoreSharedWithTheOtherBuild) {
    const std::string other = ZORI_PROBE_OTHER;
    if (!fileExists(other)) VELDRA_SKIP_BY_DESIGN("the other build is not built (yet): ") << other;
    std::string out;
    ASSERT_EQ(runProgram({other, dir_, "put", "KRO/OTHER/P", "from other", "plain"}, &out), 0);
    EXPECT_EQ(out, "0\n");
    ASSERT_EQ(runProgram({other, dir_, "put", "KRO/OTHER/E", "secret other", "enc"}, &out), 0);
    EXPECT_EQ(out, "0\n");
    EXPECT_EQ(get("KRO/OTHER/P").value, "from other");
    EXPECT_EQ(get("KRO/OTHER/E").value, "secret other");

    ASSERT_EQ(put("KRO/SELF/E", "secret self", false).rc, 0);
    ASSERT_EQ(put("KRO/OTHER/P", "replaced").rc, 0);
    unsigned char key[24];
    for (int i = 0; i < 24; ++i) key[i] = (unsigned char)(i * 11 + 3);
    ASSERT_EQ(convert(key).rc, 0);
    ASSERT_EQ(runProgram({other, dir_, "get", "KRO/SELF/E"}, &out), 0);
    EXPECT_EQ(out, "0 secret self\n");
    ASSERT_EQ(runProgram({other, dir_, "get", "KRO/OTHER/P"}, &out), 0);
    EXPECT_EQ(out, "0 replaced\n");
    ASSERT_EQ(runProgram({other, dir_, "get", "KRO/OTHER/E"}, &out), 0);
    EXPECT_EQ(out, "0 secret other\n");
    ASSERT_EQ(runProgram({other, dir_, "list"}, &out), 0);
    EXPECT_EQ(out, "0 3 0\n");
}

}  // namespace

// ------------------------------------------------------ started programs

namespace {

// The descriptors of a program started now, as ls lists its own.
std::string startedProgramsDescriptors() {
    veldra_test::TempDir scratch("zori-ls");
    return veldra_test::runProgram("/bin/ls", {"-l", "/proc/self/fd/"}, scratch.path()).out;
}

std::vector<std::string> listingsAtConvertSteps;

void listAtStep(int) { listingsAtConvertSteps.push_back(startedProgramsDescriptors()); }

// A program started while the store has its files open inherits none of
// them: not the lock a put keeps, nor any file a convert has open.
TEST_F(ProcessTest, StartedProgramsInheritNoStoreFile) {
    ASSERT_EQ(putKeepingTheLock("KRO/A", "x").rc, 0);
    const std::string listing = startedProgramsDescriptors();
    EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ZORI_"), std::string::npos) << listing;
    ASSERT_EQ(removeLock().rc, 0);

    ASSERT_EQ(put("KRO/B", "secret", false).rc, 0);
    listingsAtConvertSteps.clear();
    rezozeve_testSetConvertStepHook(listAtStep);
    unsigned char key[24] = {9};
    EXPECT_EQ(convert(key).rc, 0);
    rezozeve_testSetConvertStepHook(nullptr);
    EXPECT_FALSE(listingsAtConvertSteps.empty());
    for (const std::string& l : listingsAtConvertSteps) EXPECT_EQ(l.find("ZORI_"), std::string::npos) << l;
}

}  // namespace

// ------------------------------------------------------------ locked update

namespace {

// The change of a locked update as the tests drive it: records what it was
// given and, while the lock is held, lets a second updater try its luck.
struct Change {
    const char* result = nullptr;  // value to store; null leaves the record
    std::string otherUpdater;      // store directory: run "zori_probe put" meanwhile
    bool called = false;
    bool sawRecord = false;
    std::string seen;
    std::string otherOut;
};

void applyChange(void* context, const char* current, const char** changed) {
    Change& c = *static_cast<Change*>(context);
    c.called = true;
    c.sawRecord = current != nullptr;
    if (current) c.seen = current;
    if (!c.otherUpdater.empty())
        runProgram({ZORI_PROBE_SELF, c.otherUpdater, "put", "KRO/OTHER", "o", "plain"}, &c.otherOut);
    *changed = c.result;
}

struct UpdateResult {
    int rc;
    std::string text;
    bool readFailed;
};

UpdateResult update(const char* key, Change& change) {
    TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
    p->in_pKey = key;
    p->in_storePlaintext = true;
    p->in_pValue = "ignored";
    p->internalOpaque->in_pUpdate = applyChange;
    p->internalOpaque->in_pUpdateContext = &change;
    TAVO_VUzoZORiPutRecord(p);
    UpdateResult r{p->out_pProcessingInfo->rc,
                   p->out_pProcessingInfo->pErrorText ? p->out_pProcessingInfo->pErrorText : "",
                   p->internalOpaque->out_readFailed};
    TAVO_VUzoZORiPutRecordAPIRelease(p);
    return r;
}

using UpdateTest = StoreTest;

// The read, the change and the write of an update happen under one lock:
// another updater that comes in between is refused instead of having its
// change overwritten.
TEST_F(UpdateTest, ReadChangeAndWriteUnderOneLock) {
    Change first;
    first.result = "one";
    first.otherUpdater = dir_;
    UpdateResult r = update("KRO/A", first);
    EXPECT_EQ(r.rc, 0) << r.text;
    EXPECT_TRUE(first.called);
    EXPECT_FALSE(first.sawRecord);
    EXPECT_EQ(first.otherOut, "3\n");  // refused while the update held the lock
    EXPECT_EQ(get("KRO/A").value, "one");
    EXPECT_FALSE(fileExists(path("LCK")));

    Change second;
    second.result = "two";
    EXPECT_EQ(update("KRO/A", second).rc, 0);
    EXPECT_TRUE(second.sawRecord);
    EXPECT_EQ(second.seen, "one");
    EXPECT_EQ(get("KRO/A").value, "two");

    // A change that keeps the value writes nothing.
    const std::vector<unsigned char> before = readFile(dataFile());
    Change keep;
    EXPECT_EQ(update("KRO/A", keep).rc, 0);
    EXPECT_EQ(keep.seen, "two");
    EXPECT_EQ(readFile(dataFile()), before);
}

TEST_F(UpdateTest, FailuresBeforeAndAfterTheChange) {
    ASSERT_EQ(put("KRO/A", "abc").rc, 0);
    const std::string tooLong(32769, 'x');
    struct Case {
        const char* name;
        const char* key;
        const char* result;
        bool corrupt;   // the record's checksum is damaged
        bool holder;    // another process holds the lock
        int rc;
        bool called;
        bool readFailed;
    };
    const Case cases[] = {
        {"key without a namespace", "NOSLASH", "v", false, false, VUZO_ZORI_RC_RECORD_KEY_FORMAT, false, false},
        {"value beyond the limit", "KRO/A", tooLong.c_str(), false, false, VUZO_ZORI_RC_VALUE_TOO_LONG, true,
         false},
        {"unreadable record", "KRO/A", "v", true, false, VUZO_ZORI_RC_FILE_CORRUPTION, false, true},
        {"lock held by another process", "KRO/A", "v", false, true, VUZO_ZORI_RC_CONCURRENT_UPDATE, false,
         false},
    };
    const std::vector<unsigned char> good = readFile(dataFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> file = good;
        if (c.corrupt) file[178] ^= 1;
        writeFile(dataFile(), file);
        std::string out;
        pid_t holder = c.holder ? startHolder(ZORI_PROBE_SELF, dir_, &out) : 0;
        if (c.holder) {
            ASSERT_EQ(out, "held\n");
        }
        Change change;
        change.result = c.result;
        UpdateResult r = update(c.key, change);
        if (c.holder) killHolder(holder);
        EXPECT_EQ(r.rc, c.rc) << r.text;
        EXPECT_EQ(change.called, c.called);
        EXPECT_EQ(r.readFailed, c.readFailed);
        if (!c.holder) {
            EXPECT_EQ(readFile(dataFile()), file);
        }
        ::unlink(path("LCK").c_str());
    }
}

}  // namespace
