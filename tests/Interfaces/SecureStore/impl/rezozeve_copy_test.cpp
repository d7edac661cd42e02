// Configuration, key file, lock file, collected error texts and the
// allocation accounting of the secure storage.
#include "store_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "support/child.h"

using namespace zori_test;

namespace {

// The exact text that both get and put must report when any of the three variables is unset or
// empty; it is compared verbatim, so any change to the store's wording fails the test.
const char kNoProfile[] =
    "QOR-Profile is not used; in this case, all three environment parameters QORSYSTEMNAME, "
    "VUZO_ZORI_DATAPATH and VUZO_ZORI_KEYPATH must exist and have non-initial values";

// Holds the return code, the error text and both file paths of one list call as std::string
// copies, so that they stay usable after listPaths has released the API block.
struct ListPaths {
    int rc;
    std::string text, data, key;
};

// Runs the list call and copies every output before the release, so nothing is read from the block
// afterwards; null pointers become empty strings, so a failed call still compares without
// dereferencing null.
ListPaths listPaths() {
    VUzoZORiListRecordsAPI* l = VUzoZORiListRecordsAPIGet();
    VUzoZORiListRecords(l);
    ListPaths r{l->out_pProcessingInfo->rc,
                l->out_pProcessingInfo->pErrorText ? l->out_pProcessingInfo->pErrorText : "",
                l->out_pDatafile ? l->out_pDatafile : "", l->out_pKeyfile ? l->out_pKeyfile : ""};
    VUzoZORiListRecordsAPIRelease(l);
    return r;
}

using ConfigTest = StoreTest;

TEST_F(ConfigTest, EnvironmentNamesTheFilesAndEachMissingVariableFails) {
    // Clears any configuration set before, so that the three variables set below decide the paths.
    rezozeve_testResetConfiguration();
    EnvVar sid("QORSYSTEMNAME", "KRO"), data("VUZO_ZORI_DATAPATH", "/d/"),
        key("VUZO_ZORI_KEYPATH", "/k");
    ListPaths p = listPaths();
    EXPECT_EQ(p.rc, 0);
    // The name is the path, a slash, then ZORI_ and the system name: "/d/" gives
    // "/d//ZORI_KRO.DAT" and "/k" gives "/k/ZORI_KRO.KEY".
    EXPECT_EQ(p.data, "/d//ZORI_KRO.DAT");  // the separator is always inserted
    EXPECT_EQ(p.key, "/k/ZORI_KRO.KEY");

    for (const char* name : {"QORSYSTEMNAME", "VUZO_ZORI_DATAPATH", "VUZO_ZORI_KEYPATH"}) {
        // The cast gives the braced list a single element type; nullptr and "" alone would deduce
        // different types. Both unset and empty values must fail the same way.
        for (const char* value : {static_cast<const char*>(nullptr), ""}) {
            EnvVar gone(name, value);
            GetResult g = get("KRO/A");
            EXPECT_EQ(g.rc, VUZO_ZORI_RC_ENVIRONMENT) << name;
            EXPECT_EQ(g.text, kNoProfile) << name;
            EXPECT_EQ(put("KRO/A", "x").rc, VUZO_ZORI_RC_ENVIRONMENT) << name;
        }
    }
    rezozeve_disableEnvironmentEvaluation();
    EXPECT_EQ(get("KRO/A").rc, VUZO_ZORI_RC_ENVIRONMENT);
}

TEST_F(ConfigTest, ExplicitConfigurationOverridesTheEnvironment) {
    EnvVar sid("QORSYSTEMNAME", "XYZ"), data("VUZO_ZORI_DATAPATH", "/nonexistent"),
        key("VUZO_ZORI_KEYPATH", "/nonexistent");
    ASSERT_EQ(put("KRO/A", "x").rc, 0);
    EXPECT_TRUE(fileExists(dataFile()));

    // An empty data path counts as missing even though the environment still names one, so the
    // variables are not used to fill the gap, and the text differs from kNoProfile.
    TAVO_VUzoZORiSetConfiguration("KRO", "", dir_.c_str());
    GetResult g = get("KRO/A");
    EXPECT_EQ(g.rc, VUZO_ZORI_RC_ENVIRONMENT);
    EXPECT_EQ(g.text, "Not all configuration data (systemname, datapath, keypath) could be "
                      "determined from profile or environment");
}

// The record is written under the default key, so any key file that loads leaves it readable. The
// cases show that an empty file is accepted, that 92 bytes is the shortest accepted length, that
// the type byte is checked but the preamble is not, and that extra trailing bytes are accepted.
TEST_F(ConfigTest, KeyFileForms) {
    ASSERT_EQ(put("KRO/A", "secret", false).rc, 0);  // under the default key
    struct Case {
        const char* name;
        size_t size;
        unsigned char type;
        bool preamble;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {"empty", 0, 1, true, 0, ""},
        {"91 bytes", 91, 1, true, -6, "has content that is shorter than the expected length"},
        {"wrong type", 92, 2, true, -6, "has wrong type code"},
        {"any preamble", 92, 1, false, 0, ""},
        {"100 bytes", 100, 1, true, 0, ""},
    };
    const unsigned char zero[24] = {0};
    for (const Case& c : cases) {
        std::vector<unsigned char> b = keyFileBytes(zero);
        // Overwriting the first 11 bytes shows that content there is not checked.
        if (!c.preamble) memcpy(b.data(), "NotAKeyFile", 11);
        b[zori::kKeyType] = c.type;
        // Resizing either pads with 'x' or cuts the file; the "empty" case cuts it to nothing, so
        // its type byte is lost as well.
        b.resize(c.size, 'x');
        writeFile(path("KEY"), b);
        GetResult g = get("KRO/A");
        EXPECT_EQ(g.rc, c.rc) << c.name << ": " << g.text;
        if (c.rc == 0) EXPECT_EQ(g.value, "secret") << c.name;
        else EXPECT_EQ(g.text, "Key file \"" + path("KEY") + "\" " + c.text) << c.name;
    }
}

TEST_F(ConfigTest, FilesAreCreatedPrivateWhateverTheUmask) {
    // With umask 0 a plain create would leave group and other bits open, so a 0600 mode on both
    // files means the store sets the mode itself.
    mode_t old = umask(0);
    unsigned char key[24];
    memset(key, 0x42, sizeof key);
    EXPECT_EQ(put("KRO/A", "x").rc, 0);
    EXPECT_EQ(convert(key).rc, 0);
    // The umask is restored before the assertions, because a failing ASSERT returns at once and
    // would leave umask 0 for the rest of the process.
    umask(old);
    for (const char* ext : {"DAT", "KEY"}) {
        struct stat st;
        ASSERT_EQ(stat(path(ext).c_str(), &st), 0) << ext;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ext;
    }
}

// The stamp holds an 8-byte big-endian time in seconds, a 24-byte user name from offset 8 and a
// 24-byte host name from offset 32, each padded with spaces; for user "root" the field is "root"
// followed by 20 spaces.
TEST_F(ConfigTest, EnvironmentStampNamesUserHostAndTime) {
    time_t before = time(nullptr);
    ASSERT_EQ(put("KRO/A", "x").rc, 0);
    GetResult g = get("KRO/A");
    ASSERT_EQ(g.rc, 0);
    int64_t t = zori::get_be64(g.stamp.data());
    EXPECT_GE(t, int64_t(before));
    EXPECT_LE(t, int64_t(time(nullptr)));
    std::string user(reinterpret_cast<char*>(g.stamp.data() + 8), 24);
    std::string host(reinterpret_cast<char*>(g.stamp.data() + 32), 24);
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string name = std::string(pw->pw_name).substr(0, 24);
    EXPECT_EQ(user, name + std::string(24 - name.size(), ' '));
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // The host keeps at most 23 characters, so its field always ends in at least one space, while
    // a user name may fill all 24.
    std::string node = std::string(u.nodename).substr(0, 23);
    EXPECT_EQ(host, node + std::string(24 - node.size(), ' '));
}

// ------------------------------------------------------------------ locks

class LockTest : public StoreTest {
protected:
    // A lock record as another process writes it, optionally held by an flock
    // of this test (a live holder).
    void writeLock(unsigned char lockType, size_t size = 70, bool held = true) {
        // The 70 bytes are a 12-byte marker, byte 12 set to 1, the lock type at byte 13, a
        // big-endian time at 14, the user at 22 and the host at 46, each name field 24 bytes wide.
        std::vector<unsigned char> b(70, ' ');
        memcpy(b.data(), "VUzoZORiLock", 12);
        b[12] = 1;
        b[13] = lockType;
        zori::put_be64(b.data() + 14, 86400 * 365 + 3661);  // 1971-01-01 01:01:01
        memcpy(b.data() + 22, "alice", 5);
        memcpy(b.data() + 46, "hosta", 5);
        // Cutting the record before it is written gives the short files of the tests below.
        b.resize(size);
        writeFile(path("LCK"), b);
        if (held) {
            // The flock is taken on a separate open of the file, so it conflicts with the store's
            // own flock even within this process.
            holder_ = open(path("LCK").c_str(), O_RDONLY);
            ASSERT_EQ(flock(holder_, LOCK_EX | LOCK_NB), 0);
        }
    }
    // Closing the holder here releases its flock even when a test stops early with the descriptor
    // still open.
    void TearDown() override {
        if (holder_ >= 0) close(holder_);
        StoreTest::TearDown();
    }
    int holder_ = -1;
};

// For an update lock (type 1) and a read lock (type 0), put and convert both fail with the
// holder's name, host and time in the message, and neither creates the data file nor removes the
// lock file.
TEST_F(LockTest, LiveHolderBlocksEveryUpdaterWithItsName) {
    for (unsigned char type : {1, 0}) {
        writeLock(type);
        std::string msg = std::string("Update of the secure storage is locked for ") +
                          (type ? "update" : "read") +
                          " by user \"alice\" from host \"hosta\" since \"1971-01-01  01:01:01  UTC\"";
        OpResult p = put("KRO/A", "x");
        EXPECT_EQ(p.rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
        EXPECT_EQ(p.text, msg);
        unsigned char key[24] = {1};
        ConvertResult c = convert(key);
        EXPECT_EQ(c.rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
        EXPECT_EQ(c.text, msg);
        EXPECT_TRUE(fileExists(path("LCK")));
        EXPECT_FALSE(fileExists(dataFile()));
        // Releasing the flock here lets the next pass start without a holder from this one.
        close(holder_);
        holder_ = -1;
    }
}

// A lock file cut short by a kill or a full disk before its record was
// whole, with nobody holding its flock, was left by an ended process: the
// next updater removes it and takes the lock (a short file used to block
// every update for good). A held short file is a creator still writing.
TEST_F(LockTest, ShortLockFileOfAnEndedProcessIsReplaced) {
    const struct {
        size_t size;
        bool held;
    } cases[] = {{0, false}, {35, false}, {69, false}, {0, true}, {35, true}, {69, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.held ? " held" : " unheld"));
        writeLock(1, c.size, c.held);
        OpResult p = put("KRO/A", "x");
        // A held short file can't name its holder, so the message names only the lock file, and
        // the file is left at its size.
        if (c.held) {
            EXPECT_EQ(p.rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
            EXPECT_EQ(p.text, "Update of the secure storage is locked by another process (lock file \"" +
                                  path("LCK") + "\")");
            EXPECT_EQ(readFile(path("LCK")).size(), c.size);
            close(holder_);
            holder_ = -1;
            ::unlink(path("LCK").c_str());
            continue;
        }
        EXPECT_EQ(p.rc, 0) << p.text;
        EXPECT_FALSE(fileExists(path("LCK")));
        EXPECT_EQ(get("KRO/A").value, "x");
        // The forced removal finds no lock either, and leaves none.
        writeLock(1, c.size, false);
        // An unheld short file counts as no lock for the forced removal, which reports the usage
        // code but still deletes it.
        EXPECT_EQ(removeLock().rc, VUZO_ZORI_RC_VAULTADM_USAGE);
        EXPECT_FALSE(fileExists(path("LCK")));
        writeLock(1, c.size, false);
        unsigned char key[24] = {7};
        EXPECT_EQ(convert(key).rc, 0);
        EXPECT_FALSE(fileExists(path("LCK")));
    }
}

// 70 bytes without the marker are neither a lock nor a short file: put reports corruption, the
// forced removal refuses, and the bytes stay unchanged.
TEST_F(LockTest, ForeignLockFileIsCorruptionAndStays) {
    std::vector<unsigned char> b(70, 'x');
    writeFile(path("LCK"), b);
    OpResult p = put("KRO/A", "x");
    EXPECT_EQ(p.rc, VUZO_ZORI_RC_FILE_CORRUPTION);
    EXPECT_EQ(p.text, "Lockfile at \"" + path("LCK") + "\" has unexpected content");
    EXPECT_EQ(removeLock().rc, VUZO_ZORI_RC_FILE_CORRUPTION);
    EXPECT_EQ(readFile(path("LCK")), b);
}

// The lock record cannot be written whole (the file size limit stands in for
// a full disk): the updater fails and takes its short lock file along, so
// the next updater is not blocked.
TEST_F(LockTest, FailedLockWriteLeavesNoLockFile) {
    const std::string lock = path("LCK");
    auto limitedPut = [&] {
        // Past RLIMIT_FSIZE, SIGXFSZ would end the process; with the signal ignored, the write
        // fails instead and the put can report it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        // The 35-byte limit is below the 70-byte lock record, so the record can't be written
        // whole.
        limit.rlim_cur = limit.rlim_max = 35;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        OpResult p = put("KRO/A", "x");
        EXPECT_EQ(p.rc, VUZO_ZORI_RC_NO_WRITE_PERMISSION);
        EXPECT_EQ(p.text, "Unable to write content to lockfile \"" + lock + "\"");
        EXPECT_FALSE(fileExists(lock));
    };
    // The limit is set in a child, because an unprivileged process can't raise a lowered hard
    // limit and the parent must go on writing files.
    VELDRA_EXPECT_IN_CHILD(limitedPut());
    EXPECT_FALSE(fileExists(lock));
    EXPECT_EQ(put("KRO/A", "y").rc, 0);
    EXPECT_EQ(get("KRO/A").value, "y");
}

// An unheld, whole record is stale, so the put takes the lock and leaves no lock file behind.
TEST_F(LockTest, LockLeftByAnEndedProcessIsRemovedByTheNextUpdater) {
    writeLock(1, 70, false);
    EXPECT_EQ(put("KRO/A", "x").rc, 0);
    EXPECT_FALSE(fileExists(path("LCK")));
    EXPECT_EQ(get("KRO/A").value, "x");
}

TEST_F(LockTest, ForcedRemoval) {
    OpResult r = removeLock();
    EXPECT_EQ(r.rc, VUZO_ZORI_RC_VAULTADM_USAGE);
    EXPECT_EQ(r.text, "The secure storage is currently not locked, therefore the operation for "
                      "forced removal of the lock has no effect");
    EXPECT_FALSE(fileExists(path("LCK")));

    // With a live holder, the forced removal succeeds, reports whose lock it removed and deletes
    // the file regardless of the flock.
    writeLock(1);
    r = removeLock();
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.text.find("by user \"alice\" from host \"hosta\""), std::string::npos) << r.text;
    EXPECT_FALSE(fileExists(path("LCK")));
}

TEST_F(LockTest, PutThatKeepsItsLockBlocksTheNextUpdater) {
    // The kept lock is a full 70-byte, 0600 record; it refuses the next put until the forced
    // removal clears it.
    EXPECT_EQ(putKeepingTheLock("KRO/A", "x").rc, 0);
    struct stat st;
    ASSERT_EQ(stat(path("LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 70);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(put("KRO/B", "y").rc, VUZO_ZORI_RC_CONCURRENT_UPDATE);
    EXPECT_EQ(removeLock().rc, 0);
    EXPECT_EQ(put("KRO/B", "y").rc, 0);
}

// ------------------------------------------------------- error collection

class ErrorTextTest : public StoreTest {
protected:
    // Ends an API call with the given code and copies the code and text out before freeing the
    // processing info.
    OpResult finish(int rc) {
        VUzoProcessingInfo* info = nullptr;
        rezozeve_APIFunctionExit("test", vuzo_zori_rc(rc), &info);
        OpResult r{info->rc, info->pErrorText ? info->pErrorText : ""};
        rezozeve_ProcessingInfoFree(info);
        return r;
    }
};

// Only levels 0 and -2 are collected, newest first and joined by " <-- ", and a repeat of the
// newest text is dropped: "first" then "second" gives "second <-- first". The code passed in is
// returned unchanged.
TEST_F(ErrorTextTest, NewestFirstRepeatsOnceTracesNotCollected) {
    struct Case {
        std::vector<std::pair<int, const char*>> statements;
        const char* text;
    };
    const Case cases[] = {
        {{{0, "first"}, {0, "second"}}, "second <-- first"},
        {{{0, "first"}, {0, "second"}, {0, "second"}}, "second <-- first"},
        {{{1, "t1"}, {2, "t2"}, {3, "t3"}}, ""},
        {{{-2, "returned"}, {2, "trace"}, {0, "error"}}, "error <-- returned"},
    };
    for (const Case& c : cases) {
        rezozeve_APIFunctionEntry("test");
        for (auto& s : c.statements) rezozeve_trace(s.first, "%s", s.second);
        OpResult r = finish(2);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(ErrorTextTest, LowMemoryGivesTheStaticRecord) {
    const std::string fixed =
        "A low-memory situation has occurred, therefore no call-specific error text is "
        "available; information about the incident are recorded in the developer trace";
    // Either failed allocation turns the call's result into LOW_MEMORY with the fixed text, even
    // though finish was given 0.
    for (int failing : {1, 2}) {  // the record itself, then the copy of the text
        rezozeve_APIFunctionEntry("test");
        rezozeve_trace(REZOZEVE_TRCERR, "an error");
        rezozeve_testFailAllocation(failing);
        OpResult r = finish(0);
        EXPECT_EQ(r.rc, VUZO_ZORI_RC_LOW_MEMORY) << failing;
        EXPECT_EQ(r.text, fixed) << failing;
        // Both the injected failure and the flags it set are reset, so the second pass and later
        // tests don't see them.
        rezozeve_testFailAllocation(0);
        rezozeve_clearMemoryFlags();
    }
}

// Three faults are flagged by the check: an allocation never freed by the store, a write into the
// guard byte just past a 4-byte allocation, and a free of memory the store never allocated.
TEST_F(ErrorTextTest, MemoryCheckSeesLeaksAndDamagedGuards) {
    void* leaked = ZORI_ALLOC_RAW(10);
    EXPECT_TRUE(rezozeve_checkMemoryState());
    free(leaked);

    rezozeve_activateMemoryCheck(true);
    char* p = ZORI_ALLOC_CHAR(4);
    p[4] = 'Y';  // the guard byte
    ZORI_FREE(p);
    EXPECT_TRUE(rezozeve_checkMemoryState());

    rezozeve_activateMemoryCheck(true);
    int notOurs = 0;
    ZORI_FREE(&notOurs);  // no record: not freed, flagged
    EXPECT_TRUE(rezozeve_checkMemoryState());
    // The last reset stops the flag from the foreign free carrying on past this test.
    rezozeve_activateMemoryCheck(true);
}

// The callback takes no context argument, so the collected lines are reached through this global.
std::vector<std::string>* gTrace = nullptr;
void collect(int, const char* text) { gTrace->push_back(text); }

TEST_F(ErrorTextTest, TraceNamesSourceLineAndNeverShowsTheKey) {
    std::vector<std::string> lines;
    gTrace = &lines;
    VUzoZORiSetTraceCallback(collect, 3);
    unsigned char key[24];
    // The key bytes run from 0xA0 upwards, so any trace that printed them in hex would contain "A0
    // A1 A2".
    for (int i = 0; i < 24; ++i) key[i] = (unsigned char)(0xA0 + i);
    EXPECT_EQ(convert(key).rc, 0);
    EXPECT_EQ(put("KRO/A", "secret", false).rc, 0);
    EXPECT_EQ(get("KRO/A").value, "secret");
    VUzoZORiSetTraceCallback(nullptr, 0);
    gTrace = nullptr;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("VUzoZORi: Entering function \"VUzoZORiConvert\" [rezozeve_copy.cpp ", 0), 0u)
        << lines.front();
    bool dumped = false;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("A0 A1 A2"), std::string::npos) << l;
        EXPECT_EQ(l.find("secret"), std::string::npos) << l;
        // The dump line must show its fixed leading bytes followed by ** masks, so at least one
        // dump was traced with its secret bytes hidden.
        if (l.find("00000000 56 55 7A 6F 5A 4F 52 69 4B 65 79 01 ** ** ** **") != std::string::npos)
            dumped = true;
    }
    EXPECT_TRUE(dumped);
}

}  // namespace
