// Data file records, get and put of the secure storage.
#include "store_fixture.h"
#include "Interfaces/SecureStore/impl/rezozeve_records.h"
#include "support/cancel_at.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"
#include "support/skip.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace zori_test;
using zori::get_be32;

namespace {

using RecordTest = StoreTest;

// Each byte becomes two lowercase hex digits; the 3-byte buffer holds both digits and the
// terminating NUL.
std::string hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// A 3-byte plaintext value gives a 179-byte record: a 176-byte header, then the payload. The
// length 0xb3 (179) is stored big-endian at offset 12, the type at 16 and the key, padded with
// spaces to 64 bytes, from offset 24; byte 144 is 0 while the record is current.
TEST_F(RecordTest, PlaintextRecordLayout) {
    ASSERT_EQ(put("KRO/ODBC/TRACEFLAGS", "abc").rc, 0);
    std::vector<unsigned char> f = readFile(dataFile());
    ASSERT_EQ(f.size(), 179u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 12), "VUzoZORiData");
    EXPECT_EQ(hex(f.data() + 12, 4), "000000b3");
    EXPECT_EQ(f[16], 1);
    EXPECT_EQ(hex(f.data() + 17, 7), "00000000000000");
    std::string id = "KRO/ODBC/TRACEFLAGS";
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 88), id + std::string(64 - id.size(), ' '));
    EXPECT_EQ(f[144], 0);
    EXPECT_EQ(f[145], 1);
    EXPECT_EQ(f[146], 0);
    EXPECT_EQ(hex(f.data() + 147, 9), "000000000000000000");
    EXPECT_EQ(std::string(f.begin() + 176, f.end()), "abc");
}

// The record's HMAC as python's hmac module computes it over the same bytes
// with the working key.
TEST_F(RecordTest, HmacMatchesPythonHmacSha1) {
    ASSERT_EQ(put("KRO/ODBC/TRACEFLAGS", "abc").rc, 0);
    std::vector<unsigned char> f = readFile(dataFile());
    unsigned char key[16];
    ASSERT_EQ(rezozeve_getHmacWorkingKey(key), 0);
    // The HMAC covers the 132 header bytes from offset 24 to 156, then the payload from offset
    // 176; the 20 bytes at 156 hold the stored HMAC-SHA1.
    std::vector<unsigned char> covered(132 + f.size() - 176);
    memcpy(covered.data(), f.data() + 24, 132);
    memcpy(covered.data() + 132, f.data() + 176, f.size() - 176);
    writeFile(dir_ + "/covered", covered);
    std::string cmd = "python3 -c \"import hmac,hashlib,sys; print(hmac.new(bytes.fromhex('" +
                      hex(key, 16) + "'), open(sys.argv[1],'rb').read(), hashlib.sha1).hexdigest())\" " +
                      dir_ + "/covered 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {0};
    bool got = fgets(out, sizeof out, p) != nullptr;
    pclose(p);
    // No output means python3 or its hmac module could not run, which goes through VELDRA_REQUIRE
    // instead of being reported as a mismatch.
    VELDRA_REQUIRE(got, "python3 with hmac");
    EXPECT_EQ(std::string(out, 40), hex(f.data() + 156, 20));
}

// A replace appends the new record first and only then sets byte 144 of the old one to 1, so a
// crash between the two steps never leaves the key without a current record.
TEST_F(RecordTest, ReplaceMarksTheOldRecordAfterAppendingTheNew) {
    ASSERT_EQ(put("KRO/A", "one").rc, 0);
    ASSERT_EQ(put("KRO/A", "two").rc, 0);
    std::vector<unsigned char> f = readFile(dataFile());
    ASSERT_EQ(f.size(), 2 * 179u);
    EXPECT_EQ(f[144], 1);
    EXPECT_EQ(f[179 + 144], 0);
    EXPECT_EQ(get("KRO/A").value, "two");

    // A crash between append and mark leaves two active records: the old one
    // reads until the next put marks both.
    f[144] = 0;
    writeFile(dataFile(), f);
    // With both records current, the get returns the first one in the file.
    EXPECT_EQ(get("KRO/A").value, "one");
    ASSERT_EQ(put("KRO/A", "three").rc, 0);
    f = readFile(dataFile());
    EXPECT_EQ(f[144], 1);
    EXPECT_EQ(f[179 + 144], 1);
    EXPECT_EQ(get("KRO/A").value, "three");
}

// A remove of a missing record still leaves an empty data file behind.
TEST_F(RecordTest, RemovalOfAMissingRecord) {
    OpResult r = remove("KRO/A");
    EXPECT_EQ(r.rc, VUZO_ZORI_RC_RECORD_NOT_FOUND);
    EXPECT_EQ(r.text, "Record with key \"KRO/A\" not found in secure storage");
    EXPECT_TRUE(fileExists(dataFile()));
    EXPECT_TRUE(readFile(dataFile()).empty());
    EXPECT_EQ(remove("bad key!").rc, VUZO_ZORI_RC_RECORD_NOT_FOUND);  // only its length counts

    ASSERT_EQ(put("KRO/A", "x").rc, 0);
    EXPECT_EQ(remove("KRO/A").rc, 0);
    EXPECT_EQ(get("KRO/A").rc, VUZO_ZORI_RC_RECORD_NOT_FOUND);
}

// Only uppercase letters, digits, '_' and '/' are allowed, and the reported index counts from zero
// ("KRO/x" fails at 4). A '/' must follow a non-empty prefix, and at most 64 characters are
// allowed.
TEST_F(RecordTest, KeyRules) {
    const std::string k65(65, 'A');
    struct Case {
        std::string key;
        std::string text;
    };
    const Case cases[] = {
        {"kro/x", "Record key \"kro/x\" contains illegal character at index 0. Allowed are only "
                  "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ_/0123456789\""},
        {"KRO/x", "Record key \"KRO/x\" contains illegal character at index 4. Allowed are only "
                  "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ_/0123456789\""},
        {"ABC", "Record key \"ABC\" either does not contain a \"/\" character at all or it contains "
                "it at the very first position. Valid record keys start with a non-initial "
                "namespace prefix, followed by the slash character, followed by other characters."},
        {"/ABC", "Record key \"/ABC\" either does not contain a \"/\" character at all or it "
                 "contains it at the very first position. Valid record keys start with a "
                 "non-initial namespace prefix, followed by the slash character, followed by other "
                 "characters."},
        {k65, "Record key \"" + k65 + "\" is longer than the permitted length of 64 characters"},
    };
    for (const Case& c : cases) {
        OpResult r = put(c.key, "x");
        EXPECT_EQ(r.rc, VUZO_ZORI_RC_RECORD_KEY_FORMAT) << c.key;
        EXPECT_EQ(r.text, c.text);
    }
    EXPECT_EQ(remove(k65).rc, VUZO_ZORI_RC_RECORD_KEY_FORMAT);
    // No rejected key creates the data file, so each check runs before the file is opened for
    // writing.
    EXPECT_FALSE(fileExists(dataFile()));
}

// Encrypted values up to 96 bytes give 304-byte records, values of 97 to 128 bytes give 432, and
// 129 bytes is refused; 304 is 176 header bytes plus a 128-byte payload.
TEST_F(RecordTest, EncryptedSizesAndLimits) {
    struct Case {
        size_t length;
        int rc;
        size_t recordLength;
    };
    const Case cases[] = {{0, 0, 304}, {96, 0, 304}, {97, 0, 432}, {128, 0, 432}, {129, 2, 0}};
    for (const Case& c : cases) {
        std::string v(c.length, 'v');
        size_t before = readFile(dataFile()).size();
        OpResult r = put("KRO/E", v.c_str(), false);
        ASSERT_EQ(r.rc, c.rc) << c.length;
        if (c.rc != 0) {
            EXPECT_EQ(r.text, "Record data for key \"KRO/E\" is longer than the permitted length "
                              "of 128 characters for encrypted character data");
            continue;
        }
        std::vector<unsigned char> f = readFile(dataFile());
        EXPECT_EQ(f.size() - before, c.recordLength) << c.length;
        // The length field at offset 12 of the appended record matches the growth of the file.
        EXPECT_EQ(get_be32(f.data() + before + 12), c.recordLength);
        GetResult g = get("KRO/E");
        EXPECT_EQ(g.rc, 0);
        EXPECT_EQ(g.value, v);
        EXPECT_FALSE(g.plain);
        EXPECT_EQ(g.source, REZOZEVE_KEYSOURCE_DEFAULT);
    }
    // Plaintext is limited to 32768 characters: 32769 is refused, and the same value one character
    // shorter is stored and read back.
    std::string plain(32769, 'p');
    OpResult r = put("KRO/P", plain.c_str());
    EXPECT_EQ(r.rc, VUZO_ZORI_RC_VALUE_TOO_LONG);
    EXPECT_EQ(r.text, "Record data for key \"KRO/P\" is longer than the permitted length of 32768 "
                      "characters for plaintext character data");
    plain.pop_back();
    EXPECT_EQ(put("KRO/P", plain.c_str()).rc, 0);
    EXPECT_EQ(get("KRO/P").value, plain);
}

TEST_F(RecordTest, BinaryValuesAndDerStructures) {
    // The header 0x30 0x82 0x01 0x28 is a DER sequence whose two-byte length is 0x128 = 296, so
    // header plus contents make exactly 300 bytes; such a structure is stored encrypted despite
    // the 128-byte limit.
    std::vector<unsigned char> der(300, 0x55);
    der[0] = 0x30;
    der[1] = 0x82;
    der[2] = 0x01;
    der[3] = 0x28;
    ASSERT_EQ(putBinary("KRO/PSE", der, false).rc, 0);
    GetResult g = get("KRO/PSE");
    EXPECT_EQ(g.rc, 0);
    EXPECT_TRUE(g.binary);
    EXPECT_EQ(g.value, std::string(der.begin(), der.end()));

    // Changing only the first byte makes the value ordinary binary data, which falls under the
    // 128-byte limit.
    der[0] = 0x31;
    OpResult r = putBinary("KRO/PSE", der, false);
    EXPECT_EQ(r.rc, VUZO_ZORI_RC_VALUE_TOO_LONG);
    EXPECT_EQ(r.text, "Record data for key \"KRO/PSE\" is longer than the permitted length of 128 "
                      "bytes for encrypted binary data");

    // The bytes include zeros and 255, and the value reads back byte for byte.
    std::vector<unsigned char> bytes = {0, 1, 2, 0, 255};
    ASSERT_EQ(putBinary("KRO/BIN", bytes, true).rc, 0);
    g = get("KRO/BIN");
    EXPECT_TRUE(g.binary && g.plain);
    EXPECT_EQ(g.value, std::string("\0\1\2\0\377", 5));
    ASSERT_EQ(putBinary("KRO/EMPTY", {}, false).rc, 0);
    g = get("KRO/EMPTY");
    EXPECT_EQ(g.rc, 0);
    EXPECT_TRUE(g.value.empty());
}

// A get with no data file reports RECORD_NOT_FOUND with a text about the file, not about the key.
TEST_F(RecordTest, GetWithoutDataFileAndLongKeys) {
    GetResult g = get("KRO/A");
    EXPECT_EQ(g.rc, VUZO_ZORI_RC_RECORD_NOT_FOUND);
    EXPECT_EQ(g.text, "Data file \"" + dataFile() + "\" cannot be opened for read");

    std::string k64 = "KRO/" + std::string(60, 'L');
    ASSERT_EQ(put(k64, "long").rc, 0);
    // Lookup keys are cut to 64 characters, so the four extra characters still find the record.
    EXPECT_EQ(get(k64 + "EXTRA").value, "long");  // cut to 64 characters
    g = get("KRO/NONE");
    EXPECT_EQ(g.text, "Record with key \"KRO/NONE\" not found in secure storage");
}

TEST_F(RecordTest, CorruptRecordsFailAndRetry) {
    ASSERT_EQ(put("KRO/A", "abc").rc, 0);
    std::vector<unsigned char> good = readFile(dataFile());
    struct Case {
        size_t offset;
        unsigned char value;
        std::string text;
    };
    // Offset 13 set to 2 makes the length 0x000200b3 = 131251, which is too large. Offset 15 set
    // to 0x10, with bytes 12 to 14 at zero, makes the length 16, which is below the 176-byte
    // header.
    const Case cases[] = {
        {178, 'x', "Checksum over data header and payload incorrect"},
        {0, 'X', "Record at file position 0 does not start with preamble; maybe file is no "
                 "VUzoZORi file"},
        {16, 2, "Record type indicator 2 read from header at file position 0 not supported"},
        {13, 0x02, "Record length read at file position 0 (131251) exceeds the maximum expected "
                   "record length (98640)"},
        {15, 0x10, "Record length read at file position 0 (16) is below the minimum record "
                   "length (176)"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> f = good;
        if (c.offset == 15) f[14] = 0;
        f[c.offset] = c.value;
        writeFile(dataFile(), f);
        GetResult g = get("KRO/A");
        EXPECT_EQ(g.rc, VUZO_ZORI_RC_FILE_CORRUPTION) << c.text;
        EXPECT_EQ(g.text, c.text);
    }
    // With retries: five attempts and four waits, newest first.
    std::vector<unsigned char> f = good;
    f[178] = 'x';
    writeFile(dataFile(), f);
    // The false argument gives the get its retries, so the error texts of all five attempts are
    // chained.
    GetResult g = get("KRO/A", false);
    EXPECT_EQ(g.rc, VUZO_ZORI_RC_FILE_CORRUPTION);
    const std::string sum = "Checksum over data header and payload incorrect";
    std::string expect = sum;
    // Each pass adds a wait text and a newer checksum text in front: after i=1 the text is "sum
    // <-- Waiting cycle number 1 ... <-- sum".
    for (int i = 1; i <= 4; ++i)
        expect = sum + " <-- Waiting cycle number " + std::to_string(i) + " for 600ms, then retrying <-- " + expect;
    EXPECT_EQ(g.text, expect);
    // A put refuses to write behind a damaged record header.
    f[0] = 'X';
    writeFile(dataFile(), f);
    // The put reports corruption because it can't find the end of the records behind a bad
    // preamble.
    EXPECT_EQ(put("KRO/B", "b").rc, VUZO_ZORI_RC_FILE_CORRUPTION);
}

// A get of a damaged record whose thread is cancelled acts on the cancel in
// the pause before its second attempt, the only wait of a get: nothing of
// the attempt is left (no descriptor, no memory of the store), and the next
// call neither reads the files of the old configuration nor reports the
// unwound call's text.
TEST_F(RecordTest, ACancelActsInTheGetsPauseBetweenAttemptsAlone) {
    ASSERT_EQ(put("KRO/A", "abc").rc, 0);
    std::vector<unsigned char> f = readFile(dataFile());
    f[178] = 'x';
    writeFile(dataFile(), f);
    veldra_test::TempDir other("zori-other");
    ASSERT_FALSE(other.path().empty());
    // The test runs in a forked child, so the cancelled thread and the new configuration never
    // touch this process or its store.
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
        const int descriptors = veldra_test::openDescriptors();
        const veldra_test::CancelledRun run =
            veldra_test::runCancelledAt({FileAccess::testing::LOCK_WAIT_BEGINS, 0}, [] {
                // The destructor releases the API block also when the cancel unwinds the lambda,
                // so a leak can only come from the store itself.
                struct Block {
                    TAVO_VUzoZORiGetRecordAPI* api = TAVO_VUzoZORiGetRecordAPIGet();
                    ~Block() { TAVO_VUzoZORiGetRecordAPIRelease(api); }
                } get;
                get.api->in_pKey = "KRO/A";
                TAVO_VUzoZORiGetRecord(get.api);
            });
        EXPECT_TRUE(run.requested);
        EXPECT_FALSE(run.finishedBody) << "the pause between the attempts let no cancel act";
        EXPECT_TRUE(run.endedCancelled);
        EXPECT_EQ(veldra_test::openDescriptors(), descriptors);
        EXPECT_FALSE(rezozeve_checkMemoryState()) << "the unwound get left memory of the store";
        rezozeve_activateMemoryCheck(true);
        // Both paths name an empty directory, so the put below succeeds only if the new
        // configuration replaced the old one.
        TAVO_VUzoZORiSetConfiguration("KRO", other.path().c_str(), other.path().c_str());
        EXPECT_EQ(put("KRO/A", "fresh").rc, 0);
        EXPECT_EQ(get("KRO/A").value, "fresh");
        EXPECT_EQ(get("KRO/NONE").text, "Record with key \"KRO/NONE\" not found in secure storage");
        return true;
    });
    EXPECT_EQ(child.describe(), "exit 0");
    // The parent's damaged store is unchanged by the child.
    EXPECT_EQ(get("KRO/A").rc, VUZO_ZORI_RC_FILE_CORRUPTION);
}

// Ten stray bytes after the only record don't stop the get, and the next put writes over them: 179
// + 177 = 356 = 2*179-2.
TEST_F(RecordTest, StrayBytesAfterTheLastRecordReadAsEnd) {
    ASSERT_EQ(put("KRO/A", "abc").rc, 0);
    std::vector<unsigned char> f = readFile(dataFile());
    f.insert(f.end(), 10, 0xEE);
    writeFile(dataFile(), f);
    EXPECT_EQ(get("KRO/A").value, "abc");
    ASSERT_EQ(put("KRO/B", "b").rc, 0);  // appended after the whole record
    EXPECT_EQ(readFile(dataFile()).size(), 2 * 179u - 2);
    EXPECT_EQ(get("KRO/B").value, "b");
}

// Every cut inside the last record: readers see the store without it, the
// next put cuts it and appends behind the whole records.
TEST_F(RecordTest, TornTailAtEveryByte) {
    ASSERT_EQ(put("KRO/KEEP", "kept").rc, 0);
    ASSERT_EQ(put("KRO/A", "old").rc, 0);
    size_t whole = readFile(dataFile()).size();
    ASSERT_EQ(put("KRO/A", "newer", false).rc, 0);
    std::vector<unsigned char> full = readFile(dataFile());
    // Undo the mark of the replaced record: the crash came before it.
    full[180 + 144] = 0;
    ASSERT_GT(full.size(), whole);
    // Each cut lies inside the new encrypted record, so the torn record must not hide "old" from
    // readers.
    for (size_t cut = whole + 1; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut - whole);
        writeFile(dataFile(), std::vector<unsigned char>(full.begin(), full.begin() + cut));
        EXPECT_EQ(get("KRO/A").value, "old");
        EXPECT_EQ(get("KRO/KEEP").value, "kept");
        ASSERT_EQ(put("KRO/B", "b").rc, 0);
        std::vector<unsigned char> after = readFile(dataFile());
        // The put trims the torn tail and appends a 177-byte record for "b" behind the whole
        // records.
        EXPECT_EQ(after.size(), whole + 177u);
        EXPECT_EQ(get("KRO/B").value, "b");
        EXPECT_EQ(get("KRO/A").value, "old");
    }
}

// After a new key file appears, a record written under the default key still reads with source
// DEFAULT, while new records use the file key.
TEST_F(RecordTest, RecordUnderTheDefaultKeyStaysReadableAfterANewKeyFile) {
    ASSERT_EQ(put("KRO/A", "secret", false).rc, 0);
    unsigned char key[24];
    memset(key, 7, sizeof key);
    writeFile(path("KEY"), keyFileBytes(key));
    GetResult g = get("KRO/A");
    EXPECT_EQ(g.value, "secret");
    EXPECT_EQ(g.source, REZOZEVE_KEYSOURCE_DEFAULT);
    ASSERT_EQ(put("KRO/B", "other", false).rc, 0);
    g = get("KRO/B");
    EXPECT_EQ(g.value, "other");
    EXPECT_EQ(g.source, REZOZEVE_KEYSOURCE_FILE);

    memset(key, 8, sizeof key);  // neither the key file's nor the default
    writeFile(path("KEY"), keyFileBytes(key));
    g = get("KRO/B");
    // When neither key fits, the get returns INCORRECT_KEY and points to the migrate operation.
    EXPECT_EQ(g.rc, VUZO_ZORI_RC_INCORRECT_KEY);
    EXPECT_EQ(g.text, "Record \"KRO/B\" was inserted with an encryption key that was different "
                      "from the current one; when you still know the old one, you can try the "
                      "\"migrate\" operation of the \"vaultadm\" utility");
}

TEST_F(RecordTest, SettingsReplaceTheBuiltInKeys) {
    ASSERT_EQ(put("KRO/A", "secret", false).rc, 0);
    GetResult g;
    {
        // 32 hex digits give the 16-byte HMAC key; a different key makes every stored HMAC fail,
        // which reads as corruption.
        EnvVar hmac("VUZO_ZORI_HMAC_KEY", "00112233445566778899aabbccddeeff");
        g = get("KRO/A");
    }
    EXPECT_EQ(g.rc, VUZO_ZORI_RC_FILE_CORRUPTION);  // another HMAC key
    {
        // A key of the wrong length is refused as an environment error before any record is read.
        EnvVar hmac("VUZO_ZORI_HMAC_KEY", "0011");
        g = get("KRO/A");
        EXPECT_EQ(g.rc, VUZO_ZORI_RC_ENVIRONMENT);
        EXPECT_EQ(g.text, "Setting VUZO_ZORI_HMAC_KEY must be 32 hexadecimal digits (the stored HMAC key)");
    }
    {
        // 48 hex digits give a 24-byte default key; a different one can't decrypt the record.
        EnvVar key("VUZO_DEFAULT_KEY24", "000102030405060708090a0b0c0d0e0f1011121314151617");
        g = get("KRO/A");
        EXPECT_EQ(g.rc, VUZO_ZORI_RC_INCORRECT_KEY);  // another default key
    }
    // Once the settings go out of scope, the built-in keys read the record again.
    EXPECT_EQ(get("KRO/A").value, "secret");
}

}  // namespace
