// The secure storage shared between processes: an updater that holds the
// lock or is killed while it holds it, and a store shared by the i386 and the
// x86-64 build.
#include "store_fixture.h"
#include "support/skip.h"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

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
        auto start = std::chrono::steady_clock::now();
        OpResult p = put("KRO/A", "x");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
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
