// List and convert of the secure storage, with a convert stopped at each of
// its steps, forked at each of them, and hostile nodes at its temporary
// names.
#include "store_fixture.h"

#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "support/cancel_at.h"
#include "support/child.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"
#include "support/skip.h"
#include "support/strace_steps.h"

using namespace zori_test;

namespace {

struct Line {
    std::string key;
    int status;
    time_t lastUpdated;
};

struct ListResult {
    int rc;
    std::string text;
    size_t active, deleted;
    std::vector<Line> lines;
};

ListResult list() {
    VUzoZORiListRecordsAPI* l = VUzoZORiListRecordsAPIGet();
    VUzoZORiListRecords(l);
    ListResult r{l->out_pProcessingInfo->rc,
                 l->out_pProcessingInfo->pErrorText ? l->out_pProcessingInfo->pErrorText : "",
                 l->out_numberActiveRecords, l->out_numberDeletedRecords, {}};
    for (size_t i = 0; l->out_pRecords && i < l->out_numberActiveRecords; ++i)
        r.lines.push_back({l->out_pRecords[i].pKey, l->out_pRecords[i].status,
                           l->out_pRecords[i].lastUpdated});
    VUzoZORiListRecordsAPIRelease(l);
    return r;
}

const unsigned char* key24(unsigned char fill) {
    static unsigned char keys[4][24];
    static int next = 0;
    unsigned char* k = keys[next++ % 4];
    memset(k, fill, 24);
    return k;
}

using ListTest = StoreTest;

TEST_F(ListTest, ActiveAndDeletedRecords) {
    ListResult r = list();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.active + r.deleted, 0u);
    EXPECT_TRUE(r.lines.empty());

    ASSERT_EQ(put("KRO/A", "1").rc, 0);
    time_t before = time(nullptr);
    ASSERT_EQ(put("KRO/A", "2").rc, 0);
    r = list();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.active, 1u);
    EXPECT_EQ(r.deleted, 1u);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].key, "KRO/A");
    EXPECT_GE(r.lines[0].lastUpdated, before);
    EXPECT_LE(r.lines[0].lastUpdated, time(nullptr));
}

TEST_F(ListTest, StatusOfEachRecord) {
    ASSERT_EQ(put("KRO/TP", "t").rc, 0);
    ASSERT_EQ(put("KRO/TE", "t", false).rc, 0);
    ASSERT_EQ(putBinary("KRO/BP", {1, 2}, true).rc, 0);
    ASSERT_EQ(putBinary("KRO/BE", {1, 2}, false).rc, 0);
    ASSERT_EQ(put("KRO/BROKEN", "abc").rc, 0);
    // Damage the last record's payload.
    std::vector<unsigned char> f = readFile(dataFile());
    f.back() ^= 1;
    writeFile(dataFile(), f);
    // A record under a key nobody has: written under one key, then the key
    // file names another (DES ignores the low bit of each byte).
    writeFile(path("KEY"), keyFileBytes(key24(0x90)));
    ASSERT_EQ(put("KRO/WRONG", "w", false).rc, 0);
    writeFile(path("KEY"), keyFileBytes(key24(0x80)));

    ListResult r = list();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text.rfind("Record \"KRO/WRONG\" was inserted", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("Checksum over data header and payload incorrect"), std::string::npos);
    std::map<std::string, int> status;
    for (const Line& l : r.lines) status[l.key] = l.status;
    std::map<std::string, int> expect = {
        {"KRO/TP", VUZO_ZORI_RECORD_STATUS_OK_TEXT_PLAIN},
        {"KRO/TE", VUZO_ZORI_RECORD_STATUS_OK_TEXT_ENCRYPTED},
        {"KRO/BP", VUZO_ZORI_RECORD_STATUS_OK_BINARY_PLAIN},
        {"KRO/BE", VUZO_ZORI_RECORD_STATUS_OK_BINARY_ENCRYPTED},
        {"KRO/BROKEN", VUZO_ZORI_RECORD_STATUS_ERROR},
        {"KRO/WRONG", VUZO_ZORI_RECORD_STATUS_WRONG_KEY},
    };
    EXPECT_EQ(status, expect);
}

class ConvertTest : public StoreTest {
protected:
    void fill() {
        ASSERT_EQ(put("KRO/P1", "plain one").rc, 0);
        ASSERT_EQ(put("KRO/P2", "plain two").rc, 0);
        ASSERT_EQ(put("KRO/E1", "secret one", false).rc, 0);
        ASSERT_EQ(put("KRO/E2", "secret two", false).rc, 0);
        ASSERT_EQ(put("KRO/E3", "secret three", false).rc, 0);
        ASSERT_EQ(put("KRO/E3", "secret three", false).rc, 0);  // one deleted record
    }
    void expectValues() {
        const std::map<std::string, std::string> values = {
            {"KRO/P1", "plain one"}, {"KRO/P2", "plain two"}, {"KRO/E1", "secret one"},
            {"KRO/E2", "secret two"}, {"KRO/E3", "secret three"}};
        for (auto& kv : values) {
            GetResult g = get(kv.first);
            EXPECT_EQ(g.rc, 0) << kv.first << ": " << g.text;
            EXPECT_EQ(g.value, kv.second);
        }
    }
    // No file of the store is left: the next convert starts from nothing.
    void removeStore() {
        for (const char* ext : {"DAT", "KEY", "DA_", "KE_", "LCK", "DAT.new", "KEY.new"})
            unlink(path(ext).c_str());
    }
    void expectNoBackups() {
        EXPECT_FALSE(fileExists(path("DA_")));
        EXPECT_FALSE(fileExists(path("KE_")));
        EXPECT_FALSE(fileExists(path("DAT.new")));
        EXPECT_FALSE(fileExists(path("KEY.new")));
        EXPECT_FALSE(fileExists(path("LCK")));
    }
};

TEST_F(ConvertTest, NewKeyMovesEveryRecordAndKeepsStamps) {
    fill();
    GetResult stampBefore = get("KRO/E1");
    ConvertResult c = convert(key24(0x11));
    EXPECT_EQ(c.rc, 0) << c.text;
    EXPECT_EQ(c.plain, 2);
    EXPECT_EQ(c.readable, 3);
    EXPECT_EQ(c.unreadable, 0);
    EXPECT_EQ(readFile(path("KEY")).size(), 92u);
    expectNoBackups();
    expectValues();
    GetResult g = get("KRO/E1");
    EXPECT_EQ(g.source, REZOZEVE_KEYSOURCE_FILE);
    EXPECT_EQ(g.stamp, stampBefore.stamp);
    ListResult l = list();
    EXPECT_EQ(l.active, 5u);
    EXPECT_EQ(l.deleted, 0u);

    // A second new key: the records move again, the first key is gone.
    c = convert(key24(0x22));
    EXPECT_EQ(c.rc, 0) << c.text;
    EXPECT_EQ(c.readable, 3);
    expectValues();
    EXPECT_EQ(get("KRO/E2").source, REZOZEVE_KEYSOURCE_FILE);
}

TEST_F(ConvertTest, NothingReadableChangesNoKey) {
    writeFile(path("KEY"), keyFileBytes(key24(9)));
    ASSERT_EQ(put("KRO/E", "e", false).rc, 0);
    ASSERT_EQ(unlink(path("KEY").c_str()), 0);
    ConvertResult c = convert(key24(0x11));
    EXPECT_EQ(c.rc, VUZO_ZORI_RC_INCORRECT_KEY);
    EXPECT_EQ(c.unreadable, 1);
    EXPECT_NE(c.text.find("No encrypted record in the secure storage could be successfully converted"),
              std::string::npos) << c.text;
    EXPECT_FALSE(fileExists(path("KEY")));
    expectNoBackups();
    // Still under key 9: readable again once that key is back.
    writeFile(path("KEY"), keyFileBytes(key24(9)));
    EXPECT_EQ(get("KRO/E").value, "e");
}

TEST_F(ConvertTest, OldKeyReencryptsUnderTheCurrentKey) {
    writeFile(path("KEY"), keyFileBytes(key24(1)));
    ASSERT_EQ(put("KRO/E", "e", false).rc, 0);
    writeFile(path("KEY"), keyFileBytes(key24(2)));
    std::vector<unsigned char> keyFile = readFile(path("KEY"));
    EXPECT_EQ(get("KRO/E").rc, VUZO_ZORI_RC_INCORRECT_KEY);
    ConvertResult c = convert(nullptr, key24(1));
    EXPECT_EQ(c.rc, 0) << c.text;
    EXPECT_EQ(c.readable, 1);
    EXPECT_EQ(readFile(path("KEY")), keyFile);
    GetResult g = get("KRO/E");
    EXPECT_EQ(g.value, "e");
    EXPECT_EQ(g.source, REZOZEVE_KEYSOURCE_FILE);
    expectNoBackups();
}

TEST_F(ConvertTest, DamagedRecordKeepsBackupsAndBlocksUpdates) {
    fill();
    writeFile(path("KEY"), keyFileBytes(key24(0)));
    std::vector<unsigned char> f = readFile(dataFile());
    f.back() ^= 1;
    writeFile(dataFile(), f);
    ConvertResult c = convert(key24(0x11));
    EXPECT_EQ(c.rc, VUZO_ZORI_RC_FILE_CORRUPTION);
    EXPECT_EQ(c.text, "Checksum over data header and payload incorrect");
    EXPECT_EQ(readFile(path("DA_")), f);
    EXPECT_TRUE(fileExists(path("KE_")));
    EXPECT_EQ(readFile(dataFile()), f);  // untouched
    EXPECT_FALSE(fileExists(path("LCK")));
    OpResult p = put("KRO/X", "x");
    EXPECT_EQ(p.rc, VUZO_ZORI_RC_FILE_CORRUPTION);
    EXPECT_EQ(p.text.rfind("The data file backup at location \"" + path("DA_") + "\" exists.", 0), 0u);
    EXPECT_EQ(get("KRO/P1").value, "plain one");  // reads go on
}

TEST_F(ConvertTest, WithoutDataFileOnlyTheKeyIsWritten) {
    ConvertResult c = convert(key24(0x11));
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.plain + c.readable + c.unreadable, 0);
    std::vector<unsigned char> k = readFile(path("KEY"));
    ASSERT_EQ(k.size(), 92u);
    EXPECT_EQ(std::string(k.begin(), k.begin() + 11), "VUzoZORiKey");
    EXPECT_EQ(k[11], 1);
    EXPECT_EQ(std::vector<unsigned char>(k.begin() + 12, k.begin() + 36),
              std::vector<unsigned char>(24, 0x11));
    EXPECT_FALSE(fileExists(dataFile()));
    expectNoBackups();
}

// A convert that ends at any of its steps (the process dies) leaves a store
// whose every record reads with its value, and a data file that is never
// empty.
TEST_F(ConvertTest, StoppedAtEachStepLeavesAReadableStore) {
    fill();
    writeFile(path("KEY"), keyFileBytes(key24(0x33)));
    ASSERT_EQ(convert(nullptr).rc, 0);  // every record under key 0x33 now
    std::vector<unsigned char> data = readFile(dataFile());
    std::vector<unsigned char> key = readFile(path("KEY"));
    for (int step = 0; step <= 6; ++step) {
        SCOPED_TRACE(step);
        writeFile(dataFile(), data);
        writeFile(path("KEY"), key);
        for (const char* ext : {"DA_", "KE_", "LCK", "DAT.new", "KEY.new"}) unlink(path(ext).c_str());
        static int stopAt;
        stopAt = step;
        const veldra_test::ForkedChild child = veldra_test::runWithDeadline([] {
            rezozeve_testSetConvertStepHook([](int s) {
                if (s == stopAt) _exit(0);
            });
            VUzoZORiConvertAPI* c = VUzoZORiConvertAPIGet();
            c->in_pNewKey = key24(0x44);
            VUzoZORiConvert(c);
            return 1;  // not stopped
        });
        ASSERT_EQ(child.describe(), "exit 0") << (child.hung() ? veldra_test::describeWait(child) : std::string());
        EXPECT_GT(readFile(dataFile()).size(), 0u);
        expectValues();
        ListResult l = list();
        EXPECT_EQ(l.rc, 0);
        for (const Line& line : l.lines) EXPECT_LT(line.status, VUZO_ZORI_RECORD_STATUS_WRONG_KEY) << line.key;
    }
}

// A put or a convert whose thread is cancelled (pthread_cancel) at any step
// runs to its end, and the cancel acts once it has returned: never inside
// (which ended the process when it acted in a destructor, and left the
// update lock held when it acted between the lock and its removal), and
// nothing is left: no descriptor, no lock file, no temporary file or
// backup; the next update succeeds and every record reads back.
TEST_F(ConvertTest, ACancelAtAnyStepActsOnlyAfterTheUpdate) {
    using FileAccess::testing::Seam;
    const struct {
        const char* what;
        bool convert;
        Seam seam;
        int passage;  // 0: pending when the update begins
        bool everyPassage;
    } cases[] = {
        {"a put, pending when it begins", false, Seam::LOCK_WAIT_BEGINS, 0, false},
        {"a convert, pending when it begins", true, Seam::LOCK_WAIT_BEGINS, 0, false},
        {"a convert, after each temporary file is locked", true, Seam::TEMPORARY_LOCKED, 1, true},
        {"a convert, at each rename", true, Seam::BEFORE_RENAME, 1, true},
        {"a convert, at each close", true, Seam::CLOSING, 1, true},
    };
    fill();
    const std::vector<unsigned char> data = readFile(dataFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int reached = 0;
        for (int passage = c.passage;; ++passage) {
            writeFile(dataFile(), data);
            for (const char* ext : {"KEY", "DA_", "KE_", "LCK", "DAT.new", "KEY.new"}) unlink(path(ext).c_str());
            veldra_test::SharedArray<int> wasReached(1);
            ASSERT_TRUE(wasReached.mapped());
            const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
                const int descriptors = veldra_test::openDescriptors();
                int rc = -1;
                const veldra_test::CancelledRun run = veldra_test::runCancelledAt({c.seam, passage}, [&] {
                    rc = c.convert ? convert(key24(0x55)).rc : put("KRO/P9", "plain nine").rc;
                });
                if (!run.requested) return true;
                wasReached[0] = 1;
                EXPECT_TRUE(run.finishedBody) << "the cancel acted inside the update";
                EXPECT_TRUE(run.endedCancelled);
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(veldra_test::openDescriptors(), descriptors);
                expectNoBackups();
                return true;
            });
            EXPECT_EQ(child.describe(), "exit 0")
                << "passage " << passage << (child.describe() == "signal 6" ? ": the cancel ended the process" : "");
            if (wasReached[0] == 0 || child.describe() != "exit 0") break;
            ++reached;
            EXPECT_EQ(put("KRO/P8", "plain eight").rc, 0);
            expectValues();
            expectNoBackups();
            if (!c.everyPassage) break;
        }
        EXPECT_GE(reached, c.everyPassage ? 2 : 1) << "the step was never reached";
    }
}

// A socket at a temporary name "<file>.new" (which cannot be opened) is
// cleared: the convert goes on, and leaves no backup behind, which would
// refuse every later update.
TEST_F(ConvertTest, ASocketAtATemporaryNameIsCleared) {
    const struct {
        const char* what;
        const char* node;
        bool keyFile;
    } cases[] = {
        {"the data file's", "DAT.new", true},
        {"the key file's, the key file replaced", "KEY.new", true},
        {"the key file's, the key file made", "KEY.new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeStore();
        if (c.keyFile) writeFile(path("KEY"), keyFileBytes(key24(0x33)));
        fill();
        ASSERT_EQ(mknod(path(c.node).c_str(), S_IFSOCK | 0600, 0), 0);
        ConvertResult r = convert(key24(0x44));
        EXPECT_EQ(r.rc, 0) << r.text;
        EXPECT_EQ(r.readable, 3);
        expectValues();
        expectNoBackups();
        EXPECT_EQ(put("KRO/AFTER", "after").rc, 0);
    }
}

// A convert that cannot have one of the locks it needs (another process
// holds a shared flock on the store's folder, on the data file or on the key
// file) fails before it makes a backup: it says which file it could not
// lock and why, leaves no backup and no temporary file, changes nothing,
// and once the holder is gone the next put and convert go through.
TEST_F(ConvertTest, ALockNotGivenLeavesNothingBehind) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the holder may be nobody
    const struct {
        const char* what;
        const char* held;  // the extension of the file locked; "" for the folder
        const char* refused;
    } cases[] = {
        {"the folder's lock", "", "Data"},
        {"the data file's lock", "DAT", "Data"},
        {"the key file's lock", "KEY", "Key"},
    };
    const veldra_test::LockWaitScope shortWaits(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeStore();
        writeFile(path("KEY"), keyFileBytes(key24(0x33)));
        fill();
        ASSERT_EQ(chmod(dataFile().c_str(), 0644), 0);
        ASSERT_EQ(chmod(path("KEY").c_str(), 0644), 0);
        const std::vector<unsigned char> data = readFile(dataFile()), key = readFile(path("KEY"));
        const std::string locked = *c.held ? path(c.held) : dir_;
        {
            const veldra_test::LockHolder holder(locked, LOCK_SH);
            ASSERT_TRUE(holder.held());
            const ConvertResult r = convert(key24(0x44));
            EXPECT_EQ(r.rc, VUZO_ZORI_RC_NO_WRITE_PERMISSION);
            const std::string target = std::string(c.refused) == "Data" ? dataFile() : path("KEY");
            const std::string refusal = std::string(c.refused) + " file \"" + target + "\" cannot be opened for write";
            EXPECT_EQ(r.text.rfind(refusal + " <-- ", 0), 0u) << r.text;
            // The reason, from the lock, names what was locked.
            EXPECT_NE(r.text.find(locked, refusal.size()), std::string::npos) << r.text;
            expectNoBackups();
            EXPECT_EQ(readFile(dataFile()), data);
            EXPECT_EQ(readFile(path("KEY")), key);
        }
        OpResult p = put("KRO/AFTER", "after");
        EXPECT_EQ(p.rc, 0) << p.text;
        ConvertResult after = convert(key24(0x55));
        EXPECT_EQ(after.rc, 0) << after.text;
        EXPECT_EQ(after.readable, 3);
        expectValues();
        EXPECT_EQ(get("KRO/AFTER").value, "after");
        expectNoBackups();
    }
}

veldra_test::HoldingChildren* s_holding = nullptr;
int s_forkAt = 0;

// A child that another thread forks at any step of a convert, and that
// lives on without exec, holds no later convert off: the next one, in
// another process and in this one, goes on at once (the limit only tells a
// hang), and every record reads back.
TEST_F(ConvertTest, AChildForkedAtAnyStepHoldsNoLaterConvertOff) {
    fill();
    writeFile(path("KEY"), keyFileBytes(key24(0x33)));
    ASSERT_EQ(convert(nullptr).rc, 0);  // every record under key 0x33 now
    for (int step = 0; step <= 6 && !HasFailure(); ++step) {
        SCOPED_TRACE(step);
        veldra_test::HoldingChildren children;
        s_holding = &children;
        s_forkAt = step;
        rezozeve_testSetConvertStepHook([](int s) {
            if (s == s_forkAt) {
                EXPECT_TRUE(s_holding->fork());
            }
        });
        const ConvertResult first = convert(key24(0x44));
        rezozeve_testSetConvertStepHook(nullptr);
        s_holding = nullptr;
        ASSERT_EQ(first.rc, 0) << first.text;
        ASSERT_EQ(children.count(), 1u);
        // While the child lives.
        EXPECT_EQ(veldra_test::runWithDeadline([&] { return convert(key24(0x55)).rc; }, 60).describe(), "exit 0");
        ConvertResult here;
        const auto inThisProcess = [&] { here = convert(key24(0x66)); };
        EXPECT_TRUE(veldra_test::endsWithin(60, inThisProcess, [&] { children.end(); })) << "held off by the child";
        EXPECT_EQ(here.rc, 0) << here.text;
        EXPECT_EQ(here.readable, 3);
        expectValues();
        expectNoBackups();
    }
}

// Every file a convert makes (its lock, the backups, the new data and key
// files) asks for no mode beyond 0600 in the open that makes it, nor by a
// chmod before its content. The convert runs as a child under strace.
VELDRA_CHILD_TEST(ConvertChild, ToANewKey) {
    const char* dir = getenv("ZORI_CONVERT_DIR");
    ASSERT_NE(dir, nullptr);
    umask(022);
    rezozeve_testResetConfiguration();
    TAVO_VUzoZORiSetConfiguration("KRO", dir, dir);
    VUzoZORiConvertAPI* c = VUzoZORiConvertAPIGet();
    c->in_pNewKey = key24(0x44);
    VUzoZORiConvert(c);
    EXPECT_EQ(c->out_pProcessingInfo->rc, 0);
    VUzoZORiConvertAPIRelease(c);
    rezozeve_testResetConfiguration();
}

TEST_F(ConvertTest, EveryFileMadeIsPrivateFromItsOpen) {
    VELDRA_REQUIRE(access("/usr/bin/strace", X_OK) == 0, "strace");
    const std::string log = dir_ + "/calls";
    for (const bool keyFile : {true, false}) {
        SCOPED_TRACE(keyFile ? "key file replaced" : "key file made");
        removeStore();
        if (keyFile) writeFile(path("KEY"), keyFileBytes(key24(0x33)));
        fill();
        const std::vector<std::string> strace = {"-f", "-qq", "-o", log, "-e",
                                                 std::string("trace=") + veldra_test::kModeCalls};
        const veldra_test::ProgramResult r =
            veldra_test::runChildTraced("ConvertChild.ToANewKey", strace, {"ZORI_CONVERT_DIR=" + dir_});
        ASSERT_TRUE(veldra_test::childPassed(r)) << r.out << r.err;
        std::set<std::string> made;
        const std::string calls = veldra_test::readFile(log);
        for (const veldra_test::MadeFile& file : veldra_test::madeFiles(veldra_test::tracedCalls(calls))) {
            if (file.path.compare(0, dir_.size() + 1, dir_ + "/") != 0) continue;
            made.insert(file.path.substr(dir_.size() + 1));
            for (const unsigned mode : file.modes)
                EXPECT_EQ(mode & ~0600u, 0u) << file.path << ": mode 0" << std::oct << mode;
        }
        std::set<std::string> expected = {"ZORI_KRO.LCK", "ZORI_KRO.DA_", "ZORI_KRO.DAT.new", "ZORI_KRO.KEY.new"};
        if (keyFile) expected.insert("ZORI_KRO.KE_");
        EXPECT_EQ(made, expected);
        for (const char* ext : {"DAT", "KEY"}) {
            struct stat st;
            ASSERT_EQ(stat(path(ext).c_str(), &st), 0) << ext;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << ext;
        }
        expectValues();
    }
}

}  // namespace
