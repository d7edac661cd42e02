// List and convert of the secure storage, with a convert stopped at each of
// its steps.
#include "store_fixture.h"

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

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
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        writeFile(dataFile(), data);
        writeFile(path("KEY"), key);
        for (const char* ext : {"DA_", "KE_", "LCK", "DAT.new", "KEY.new"}) unlink(path(ext).c_str());
        static int stopAt;
        stopAt = step;
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rezozeve_testSetConvertStepHook([](int s) {
                if (s == stopAt) _exit(0);
            });
            VUzoZORiConvertAPI* c = VUzoZORiConvertAPIGet();
            c->in_pNewKey = key24(0x44);
            VUzoZORiConvert(c);
            _exit(1);  // not stopped
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_GT(readFile(dataFile()).size(), 0u);
        expectValues();
        ListResult l = list();
        EXPECT_EQ(l.rc, 0);
        for (const Line& line : l.lines) EXPECT_LT(line.status, VUZO_ZORI_RECORD_STATUS_WRONG_KEY) << line.key;
    }
}

}  // namespace
