// The per-thread forms are called here through glibc's own names: this test
// program links them in as tracectl does.
#include "krn/thr/thruxi.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krn/thr/thrint.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/nss_wrapper.h"
#include "support/skip.h"

// posix_spawn below passes this to the probe program, so the child runs with the test's own
// environment.
extern char** environ;

namespace {

// Runs fn in two threads that meet after their first step, so each one's
// second step sees whatever the other's first step did to shared storage.
template <typename Fn> void in_two_threads(Fn fn) {
  // Counts the threads that reached meet. Each thread spins until both have arrived, so fn must
  // call meet once in each thread; a thread that never calls it leaves the other spinning.
  std::atomic<int> arrived{0};
  auto meet = [&] {
    ++arrived;
    while (arrived.load() < 2) std::this_thread::yield();
  };
  // fn gets the index 0 or 1, so the two threads can pick different inputs and check their own
  // results.
  std::thread a([&] { fn(0, meet); });
  std::thread b([&] { fn(1, meet); });
  a.join();
  b.join();
}

TEST(ThrReplacements, GmtimeAndLocaltimeKeepAResultPerThread) {
  in_two_threads([](int i, auto meet) {
    // Thread 0 uses the epoch (tm_year 70). Thread 1 uses 86400 * 365 = 31536000 seconds, one
    // non-leap year later, which is the first second of 1971 in UTC (tm_year 71).
    const time_t t = i == 0 ? 0 : 86400 * 365;
    struct tm* g = gmtime(&t);
    struct tm* l = localtime(&t);
    // The result pointers are read only after both threads have made their calls. If the two
    // threads shared one static result, the other thread's call would have overwritten it and the
    // year check would fail.
    meet();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(g->tm_year, i == 0 ? 70 : 71);
    struct tm want;
    // localtime_r fills the caller's struct, so the expected local fields hold in whatever time
    // zone the test runs.
    localtime_r(&t, &want);
    EXPECT_EQ(l->tm_year, want.tm_year);
    EXPECT_EQ(l->tm_hour, want.tm_hour);
  });
  // One billion seconds after the epoch falls in 2001, so the second result must hold tm_year 101
  // (years since 1900).
  const time_t a = 0, b = 1000000000;
  struct tm* first = gmtime(&a);
  struct tm* second = gmtime(&b);
  // Within one thread each call returns the same storage, so first now shows the second call's
  // values.
  EXPECT_EQ(first, second);  // the same thread's result is overwritten
  EXPECT_EQ(second->tm_year, 101);
}

TEST(ThrReplacements, CtimeAndAsctimeMatchTheReentrantCalls) {
  const time_t t = 1234567890;
  char want[26];
  // ctime depends on the local zone, so it is only compared with ctime_r. The 26-byte buffer holds
  // the 24 characters, the newline and the terminator. asctime of the gmtime fields does not
  // depend on the zone, so it can also be checked against a literal.
  EXPECT_STREQ(ctime(&t), ctime_r(&t, want));
  struct tm tm;
  gmtime_r(&t, &tm);
  EXPECT_STREQ(asctime(&tm), asctime_r(&tm, want));
  EXPECT_STREQ(asctime(&tm), "Fri Feb 13 23:31:30 2009\n");
  char buf[26];
  EXPECT_STREQ(ThrAsctime(&tm, buf), "Fri Feb 13 23:31:30 2009\n");
  struct tm r;
  // ThrGmtime writes into the caller's struct and returns that same pointer.
  EXPECT_EQ(ThrGmtime(&t, &r), &r);
  EXPECT_EQ(r.tm_mday, 13);
}

TEST(ThrReplacements, RandStartsAtSeedOneInEveryThreadWhateverSrandSays) {
  unsigned seed = 1;
  std::vector<int> want;
  // rand_r from seed 1 gives the sequence each new thread is expected to produce.
  for (int i = 0; i < 5; ++i) want.push_back(rand_r(&seed));
  // The main thread's srand must not change what the two new threads draw.
  srand(12345);
  std::vector<int> got[2];
  in_two_threads([&](int i, auto meet) {
    // Both threads draw their first value before meeting. If the state were shared, the
    // interleaved draws would split one sequence between them, and neither thread would match
    // want.
    got[i].push_back(rand());
    meet();
    for (int k = 1; k < 5; ++k) got[i].push_back(rand());
  });
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

TEST(ThrReplacements, StrtokKeepsAPositionPerThread) {
  in_two_threads([](int i, auto meet) {
    // Each thread has its own copy of both strings as lambda locals and scans only text[i]. Any
    // sharing can therefore come only from strtok's saved position.
    char text[2][16] = {"a,b,c", "x;y;z"};
    const char* delim = i == 0 ? "," : ";";
    std::string seen = strtok(text[i], delim);
    meet();
    // Continuing with nullptr after meet makes a shared position show: one thread would go on
    // through the other's string.
    for (char* t; (t = strtok(nullptr, delim));) seen += t;
    EXPECT_EQ(seen, i == 0 ? "abc" : "xyz");
  });
  // A thread that never started a scan gets nullptr when it asks to continue.
  std::thread([] { EXPECT_EQ(strtok(nullptr, ","), nullptr); }).join();  // no scan yet
  // Leading and repeated separators are skipped, so "  one  two " yields "one" and then "two".
  // Between calls the position lives in save.
  char text[] = "  one  two ";
  char* save = nullptr;
  EXPECT_STREQ(ThrStrtok(text, " ", &save), "one");
  EXPECT_STREQ(ThrStrtok(nullptr, " ", &save), "two");
}

TEST(ThrReplacements, Readdir64ListsADirectory) {
  const veldra_test::TempDir tmp("thruxi");
  ASSERT_FALSE(tmp.path().empty());
  const std::string base = tmp.path();
  // open with O_CREAT makes each empty file, and the descriptor is closed at once.
  for (const char* name : {"alpha", "beta"}) close(open((base + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
  DIR* d = opendir(base.c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  while (struct dirent64* e = readdir64(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "alpha", "beta"}));
}

TEST(ThrReplacements, DatabaseLookupsGivePerThreadResults) {
  struct passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->pw_name, "root");
  EXPECT_EQ(getpwnam("root")->pw_uid, 0u);
  struct passwd* other = nullptr;
  // A lookup in another thread must return different storage from the main thread's. A repeated
  // lookup in the main thread returns the same pointer as before.
  std::thread([&] { other = getpwuid(0); }).join();
  EXPECT_NE(other, root);
  EXPECT_EQ(getpwuid(0), root);
  // errno is cleared before the lookup, but only the null result is checked.
  errno = 0;
  EXPECT_EQ(getpwnam("no-such-user-veldra"), nullptr);
  struct group* g = getgrgid(0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(getgrnam(g->gr_name)->gr_gid, 0u);
  setpwent();
  EXPECT_NE(getpwent(), nullptr);
  endpwent();
  // The service and host lookups are checked only when the system databases hold those entries.
  if (struct servent* s = getservbyname("ssh", "tcp")) {
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), 22);
    EXPECT_STREQ(getservbyport(s->s_port, "tcp")->s_name, "ssh");
  }
  struct hostent* h = gethostbyname("localhost");
  if (h) {
    EXPECT_TRUE(h->h_addrtype == AF_INET || h->h_addrtype == AF_INET6);
  }
}

// Sizes a growable buffer is given, for a call that needs `need` bytes.
struct GrowProbe {
  size_t need;
  std::vector<size_t> tried;
};
// Acts like a reentrant call that needs p->need bytes: it returns 0 once the offered size is
// enough and ERANGE otherwise, and it logs each size.
int probe_call(char*, size_t size, void* ctx) {
  GrowProbe* p = static_cast<GrowProbe*>(ctx);
  p->tried.push_back(size);
  return size >= p->need ? 0 : ERANGE;
}

TEST(ThrGrowableBuffers, GrowByTheirRules) {
  struct Case {
    const ThrIGrowRule* rule;
    size_t need;
    int rc;
    std::vector<size_t> tried;
  } const cases[] = {
      {&ThrIGrowGetlogin, 13, 0, {10, 19}},  // a 12-character login name
      {&ThrIGrowDatabase, 1500, 0, {1024, 2048}},
      {&ThrIGrowShadow, 1025, 0, {1025}},
      {&ThrIGrowTtyname, 2000, ERANGE, {64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960,
                                        1024, 1088}},
  };
  // Each case starts from no buffer and a length of 0. For the ttyname rule with need 2000, the
  // sizes rise by 64 up to 1088, one step past 1024, and the call then gives up with ERANGE.
  for (const Case& c : cases) {
    char* buf = nullptr;
    size_t len = 0;
    GrowProbe p{c.need, {}};
    EXPECT_EQ(ThrIGrowCall(&buf, &len, c.rule, probe_call, &p), c.rc);
    EXPECT_EQ(p.tried, c.tried) << c.need;
    // The buffer and its length are kept between calls, so a second call offers only the size that
    // worked before.
    if (c.rc == 0) {  // the next call starts from the enlarged size
      p.tried.clear();
      EXPECT_EQ(ThrIGrowCall(&buf, &len, c.rule, probe_call, &p), 0);
      EXPECT_EQ(p.tried, std::vector<size_t>{c.tried.back()});
    }
    // ThrIGrowCall allocates the buffer, and the caller releases it with free.
    free(buf);
  }
  // A buffer above the limit is not enlarged again: the largest size tried is
  // the limit plus one step (1 MiB + 1 KiB for the database lookups).
  EXPECT_EQ(ThrIGrowDatabase.limit, 1048576u);
  EXPECT_EQ(ThrIGrowGetlogin.limit, 1048576u);
  EXPECT_EQ(ThrIGrowShadow.limit, 1048576u);
  // A rule whose limit is 4096. With need SIZE_MAX no size is ever enough, so the sizes go 1024 to
  // 5120 in steps of 1024, ending one step past the limit.
  const ThrIGrowRule scaled = {1024, 1024, 4096};
  char* buf = nullptr;
  size_t len = 0;
  GrowProbe big{SIZE_MAX, {}};
  EXPECT_EQ(ThrIGrowCall(&buf, &len, &scaled, probe_call, &big), ERANGE);
  EXPECT_EQ(big.tried, (std::vector<size_t>{1024, 2048, 3072, 4096, 5120}));
  free(buf);
}

TEST(ThrStrError, CopiesOrReportsTheTextCutToTheBuffer) {
  char buf[256];
  // A zero-length buffer gives nullptr rather than a text.
  EXPECT_EQ(ThrStrError(2, buf, 0), nullptr);
  char small[10];
  // Ten bytes hold nine characters and the terminator, so the text is cut to its first nine
  // characters.
  EXPECT_EQ(ThrStrError(2, small, 10), small);
  EXPECT_STREQ(small, "(2) - err");
  char work[1024];
  // With room to spare, the text equals what glibc's strerror_r gives, both for a known code and
  // for an unknown one.
  EXPECT_STREQ(ThrStrError(2, buf, sizeof buf), strerror_r(2, work, sizeof work));
  EXPECT_STREQ(ThrStrError(99999, buf, sizeof buf), strerror_r(99999, work, sizeof work));
  char one[1];
  // A one-byte buffer can hold only the terminator.
  EXPECT_STREQ(ThrStrError(2, one, 1), "");
}

// A program that links the client library's objects, without glibc's names
// replaced, prints rand's values after srand(7).
TEST(ThrReplacements, ClientLibraryLeavesGlibcRandAlone) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output goes to the pipe's write end, and the child closes its copy of the
  // read end.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // The path comes from the build. It is copied into a writable array because argv needs char*.
  char path[] = KRN_CLIENT_PROBE;
  char* argv[] = {path, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, path, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end, so read sees end of file once the child exits; otherwise the
  // loop would block forever.
  close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(out[0]);
  int status = 0;
  // The exit status is read only after the output has been drained, so the child cannot block on a
  // full pipe.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // glibc's rand is its random with srand's seed.
  srandom(7);
  std::string want;
  // Three values, one per line, in the format the child is expected to print.
  for (int i = 0; i < 3; ++i) want += std::to_string(random()) + "\n";
  EXPECT_EQ(text, want);
}

// The child half of the next test: runs only under nss_wrapper.
VELDRA_CHILD_TEST(ThrReplacementsNssChild, FindsAnEntryLargerThanTheFirstBuffer) {
  // The 1500-character gecos needs more than the 1024 bytes a database lookup offers first, so the
  // lookup must grow its buffer to 2048.
  struct passwd* p = getpwuid(4242);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->pw_name, "biguser");
  EXPECT_EQ(strlen(p->pw_gecos), 1500u);
  // The calling thread's data block, where the grown getpwuid buffer and its length are kept.
  thr_tsd_struct* b = ThrIGlobGet();
  EXPECT_EQ(b->getpwuid_buffer_len, 2048u);
  char* buffer = b->getpwuid_buffer;
  EXPECT_EQ(getpwuid(4242), p);
  EXPECT_EQ(b->getpwuid_buffer, buffer);  // reused, not grown again
  EXPECT_EQ(b->getpwuid_buffer_len, 2048u);
}

TEST(ThrReplacements, FindsAnEntryLargerThanTheFirstBuffer) {
  VELDRA_REQUIRE(!veldra_test::nssWrapperLibrary().empty(), "libnss-wrapper of this build");
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locking trips the thread sanitizer");
#endif
  const veldra_test::TempDir tmp("thrnss");
  ASSERT_FALSE(tmp.path().empty());
  // The passwd and group files that the child reads through nss_wrapper.
  const std::string passwd = tmp.file("passwd"), group = tmp.file("group");
  FILE* f = fopen(passwd.c_str(), "w");
  // One entry, uid and gid 4242, with a 1500-byte gecos field and the temporary directory as its
  // home.
  fprintf(f, "biguser:x:4242:4242:%s:%s:/bin/sh\n", std::string(1500, 'g').c_str(), tmp.path().c_str());
  fclose(f);
  f = fopen(group.c_str(), "w");
  fprintf(f, "biggroup:x:4242:\n");
  fclose(f);
  // Runs the child half as a separate process, with the environment built from the two files.
  VELDRA_EXPECT_CHILD_PASSED(veldra_test::runChild("ThrReplacementsNssChild.FindsAnEntryLargerThanTheFirstBuffer",
                                                   veldra_test::nssWrapperEnvironment(passwd, group)));
}

}  // namespace
