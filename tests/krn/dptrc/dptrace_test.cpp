// Components, levels, parameters and patterns of the developer trace.
#include "krn/dptrc/dptrace.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/dptrc_fixture.h"
#include "support/forked_child.h"

namespace {

using dptrc_test::DevTrace;
using dptrc_test::StderrCapture;

// Fetches the active-component text into a CTRC_ACT_COMPS_SIZE buffer and expects success.
std::string act_comps() {
  char buf[CTRC_ACT_COMPS_SIZE];
  EXPECT_EQ(CTrcActComps(buf, sizeof buf), 0);
  return buf;
}

TEST_F(DevTrace, ActiveComponentListNamesTheSmallerGroup) {
  open_main(1);
  EXPECT_EQ(act_comps(), "all");  // no component at all
  struct Case {
    std::vector<std::pair<char, int>> comps;
    const char* want;
  } cases[] = {
      {{{'A', 1}, {'B', 3}}, "all, B"},
      {{{'A', 0}, {'B', 2}}, "B"},
      {{{'A', 1}, {'B', 1}}, "all"},
      {{{'A', 3}, {'B', 2}}, "All"},
      {{{'A', 1}, {'B', 3}, {'C', 3}}, "All, a"},
      {{{'A', 1}, {'B', 1}, {'C', 2}}, "all, C"},
      {{{'A', 1}, {'B', 0}, {'C', 2}}, "aC"},
  };
  // Each case starts from a reset trace at level 1. The rows show the form: level 1 is lowercase,
  // 2 or 3 uppercase, and 0 is left out. With every component active, "all" or "All" leads and the
  // rest are named: A 1, B 3 gives "all, B" and A 1, B 3, C 3 gives "All, a". With one at 0, only
  // the active letters appear, as in "aC".
  for (const Case& c : cases) {
    dptrc_reset();
    open_main(1);
    for (auto [letter, level] : c.comps) comp(letter, level);
    EXPECT_EQ(act_comps(), c.want) << c.want;
  }
  char small[40];
  // 40 bytes cannot hold the list, so the call fails and writes "illegal parameter" instead. The
  // 4-byte case shows that message cut to fit.
  EXPECT_EQ(CTrcActComps(small, sizeof small), -1);
  EXPECT_STREQ(small, "illegal parameter");
  char tiny[4];
  EXPECT_EQ(CTrcActComps(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "ill");
}

TEST_F(DevTrace, SwitchAllNeedsModeSetExactly) {
  open_main(1);
  FILE* a = comp('A', 1);
  FILE* b = comp('B', 0);
  // "All" is taken only with CTRC_SWITCH_SET. With ADD the call fails and no level changes.
  EXPECT_EQ(CTrcSwitch("All", CTRC_SWITCH_ADD, 2, nullptr, nullptr), -1);
  EXPECT_EQ(CTrcCompLev(a), 1);
  EXPECT_EQ(CTrcCompLev(b), 0);
  EXPECT_EQ(ct_level, 1);
  const char* last = nullptr;
  int last_level = -5;
  // The previous list and level come back through last and last_level. Both components go to 3 and
  // ct_level to 2.
  EXPECT_EQ(CTrcSwitch("All", CTRC_SWITCH_SET, 2, &last, &last_level), 0);
  EXPECT_STREQ(last, "a");
  EXPECT_EQ(last_level, 1);
  EXPECT_EQ(CTrcCompLev(a), 3);
  EXPECT_EQ(CTrcCompLev(b), 3);
  EXPECT_EQ(ct_level, 2);
  // The switch writes a banner with the new level and list into the main file.
  EXPECT_NE(main_text().find("*\n*  ACTIVE TRACE LEVEL           2\n*  ACTIVE TRACE COMPONENTS      All\n*\n"),
            std::string::npos);
  // "all" sets every component to 1.
  EXPECT_EQ(CTrcSwitch("all", CTRC_SWITCH_SET, -1, nullptr, nullptr), 0);
  EXPECT_EQ(CTrcCompLev(a), 1);
  EXPECT_EQ(ct_level, 2);  // a negative level leaves it
}

TEST_F(DevTrace, SwitchByLetters) {
  struct Case {
    const char* letters;
    int mode;
    int level;
    int want_a, want_b, want_c, want_ct_level;
  } cases[] = {
      // Start: A 1, B 3, C 0, ct_level 1.
      {"c", CTRC_SWITCH_ADD, -1, 1, 3, 1, 1},
      {"C", CTRC_SWITCH_ADD, 2, 1, 3, 3, 2},
      {"C", CTRC_SWITCH_ADD | CTRC_SWITCH_LEVEL, 5, 1, 3, 5, 5},
      {"b", CTRC_SWITCH_REMOVE, -1, 1, 0, 0, 1},
      {"B", CTRC_SWITCH_REMOVE, -1, 1, 1, 0, 1},
      {"a", CTRC_SWITCH_SET, 0, 1, 0, 0, 0},
      {"aC", CTRC_SWITCH_SET | CTRC_SWITCH_LEVEL, 4, 1, 0, 4, 4},
      {"", CTRC_SWITCH_SET | CTRC_SWITCH_LEVEL, 3, 0, 0, 0, 3},
      {"c", 9, -1, 1, 3, 1, 1},  // unknown modes add
  };
  // The rows show how letters act. A lowercase letter means level 1 and an uppercase one 3, and
  // any level of 0 or more also sets ct_level. CTRC_SWITCH_LEVEL gives uppercase letters that
  // level itself. Removing an uppercase letter drops it to 1 and a lowercase one to 0, and SET
  // turns off every component it does not name.
  for (const Case& c : cases) {
    dptrc_reset();
    open_main(1);
    FILE* a = comp('A', 1);
    FILE* b = comp('B', 3);
    FILE* cc = comp('C', 0);
    EXPECT_EQ(CTrcSwitch(c.letters, c.mode, c.level, nullptr, nullptr), 0);
    EXPECT_EQ(CTrcCompLev(a), c.want_a) << c.letters << " " << c.mode;
    EXPECT_EQ(CTrcCompLev(b), c.want_b) << c.letters << " " << c.mode;
    EXPECT_EQ(CTrcCompLev(cc), c.want_c) << c.letters << " " << c.mode;
    EXPECT_EQ(ct_level, c.want_ct_level) << c.letters << " " << c.mode;
  }
}

// Count and last argument of hook calls, reset by each test that checks them.
int hook_calls, hook_level;
void record_hook(int level) {
  ++hook_calls;
  hook_level = level;
}

TEST_F(DevTrace, RegistrationLevelsAndHooks) {
  open_main(2);
  hook_calls = 0;
  FILE* m = nullptr;
  FILE* x = nullptr;
  ASSERT_EQ(CTrcNewComp('m', &m, record_hook), 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_level, 2);  // min(3, ct_level)
  ASSERT_EQ(CTrcNewComp('x', &x, nullptr), 0);
  FILE* fp = nullptr;
  QOR_CHAR letter = 0;
  QOR_INT level = 0;
  // The component writes to the main file and reports its letter uppercased with level 3, although
  // its hook was given 2.
  EXPECT_EQ(CTrcTransHdl(m, &fp, &letter, &level), 0);
  EXPECT_EQ(fp, main_);
  EXPECT_EQ(letter, 'M');
  EXPECT_EQ(level, 3);
  // 'x', registered without a hook, has level 1.
  EXPECT_EQ(CTrcCompLev(x), 1);
  EXPECT_EQ(CTrcCompLev(main_), 3);  // not a component
  EXPECT_NE(main_text().find("Calling hook function for component 'M'\n"), std::string::npos);
  // The same letter twice gives two entries.
  FILE* m2 = nullptr;
  // Registering 'M' again creates a second entry with its own handle.
  ASSERT_EQ(CTrcNewComp('M', &m2, nullptr), 0);
  EXPECT_NE(m2, m);
}

TEST_F(DevTrace, RegistrationFailures) {
  {
    // Before the main file is opened, registration fails, hands back stderr as the handle and
    // reports on stderr.
    StderrCapture err(dir_.file("stderr"));
    FILE* h = main_;
    EXPECT_EQ(CTrcNewComp('A', &h, nullptr), -1);
    EXPECT_EQ(h, stderr);
    EXPECT_EQ(err.text(), "*** ERROR => CTrcNewComp: not initialized\n");
  }
  open_main(1);
  FILE* h = nullptr;
  // Entries 1 to CTRC_MAX_COMPS - 1 get filled, so the next registration finds the table full.
  for (int i = 1; i < CTRC_MAX_COMPS; ++i) ASSERT_EQ(CTrcNewComp('A' + i % 26, &h, nullptr), 0) << i;
  {
    StderrCapture err(dir_.file("stderr"));
    EXPECT_EQ(CTrcNewComp('Z', &h, nullptr), -1);
    EXPECT_EQ(h, stderr);
    EXPECT_EQ(err.text(), "*** ERROR => CTrcNewComp: too many comps\n");
  }
}

TEST_F(DevTrace, NoRegistrationAfterTheLastComponent) {
  open_main(1);
  FILE* h = nullptr;
  ASSERT_EQ(CTrcLastComp('Q', &h, nullptr), 0);
  EXPECT_NE(h, nullptr);
  // After CTrcLastComp the handle becomes null rather than stderr, and the error goes to the main
  // file.
  EXPECT_EQ(CTrcNewComp('R', &h, nullptr), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(main_text().find("*** ERROR => CTrcNewComp called after CTrcLastComp ["), std::string::npos);
}

TEST_F(DevTrace, Parameters) {
  open_main(1);
  FILE* c = comp('C', 3);
  int level = -1;
  EXPECT_EQ(CTrcGetParam(c, CTP_LEVEL, &level), 0);
  EXPECT_EQ(level, 1);  // min(3, ct_level)
  // A null handle reads the global ct_level.
  EXPECT_EQ(CTrcGetParam(nullptr, CTP_LEVEL, &level), 0);
  EXPECT_EQ(level, 1);
  FILE* fp = nullptr;
  EXPECT_EQ(CTrcGetParam(c, CTP_FILEP, &fp), 0);
  EXPECT_EQ(fp, main_);
  // The file pointer can be read but not set, and the refusal is logged.
  EXPECT_EQ(CTrcSetParam(c, CTP_FILEP, main_), -1);
  EXPECT_NE(main_text().find("CTrcSetParam: cannot set the filepointer.\n"), std::string::npos);
  EXPECT_EQ(CTrcSetParam(stdout, CTP_LEVEL, 2), -1);  // neither component nor main file
  // Setting the level through the main file changes ct_level and logs a banner.
  EXPECT_EQ(CTrcSetParam(main_, CTP_LEVEL, 2), 0);
  EXPECT_EQ(ct_level, 2);
  EXPECT_NE(main_text().find("*\n* SWITCH TRC-LEVEL to 2\n*\n"), std::string::npos);
  hook_calls = 0;
  // Installing a hook calls it at once with min(3, ct_level) = 2.
  EXPECT_EQ(CTrcSetParam(c, CTP_HOOKFUNC, record_hook), 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_level, 2);
  CT_HOOK_FUNC* got = nullptr;
  EXPECT_EQ(CTrcGetParam(c, CTP_HOOKFUNC, &got), 0);
  EXPECT_EQ(got, record_hook);
  // Hooks belong to components only, so the main file handle is refused and the refusal logged.
  EXPECT_EQ(CTrcSetParam(main_, CTP_HOOKFUNC, record_hook), -1);
  EXPECT_NE(main_text().find("*** ERROR => CTrcSetParam: Wrong handle ["), std::string::npos);
  // 7 is no CTRC_PAR value, so the read fails.
  EXPECT_EQ(CTrcGetParam(main_, static_cast<CTRC_PAR>(7), &level), -1);
}

TEST_F(DevTrace, ThreadLevelsAndIndentation) {
  open_main(2);
  FILE* c = comp('C', 2);
  EXPECT_EQ(CTrcThrGetTraceLevel(c), CTRC_THR_LEVEL_OFF);
  // While the thread level is 1, the line traced through c does not reach the file, as checked
  // below.
  EXPECT_EQ(CTrcThrSetTraceLevel(c, 1), 0);
  EXPECT_EQ(CTrcThrGetTraceLevel(c), 1);
  DpTrcNoTiNoThr(c, "hidden by the thread level\n");
  EXPECT_EQ(CTrcThrResetTrace(), 0);
  EXPECT_EQ(CTrcThrGetTraceLevel(c), CTRC_THR_LEVEL_OFF);
  // The main file is no component, and the message logged names CTrcThrClose.
  EXPECT_EQ(CTrcThrSetTraceLevel(main_, 1), -1);
  EXPECT_NE(main_text().find("CTrcThrClose: wrong handle\n"), std::string::npos);
  EXPECT_EQ(main_text().find("hidden"), std::string::npos);

  // The expected output has four spaces after the letter for "one" and two for "zero". So the
  // global change of 1 adds two spaces, while the handle change of -5 and the global -3 add none.
  EXPECT_EQ(CTrcSetHdlIndent(c, 2), 0);
  EXPECT_EQ(CTrcChangeHdlIndent(c, -5), 0);
  CTrcChangeGlobalIndent(1);
  DpTrcNoTiNoThr(c, "one\n");
  CTrcSetGlobalIndent(-3);
  DpTrcNoTiNoThr(c, "zero\n");
  EXPECT_NE(main_text().find("C    one\nC  zero\n"), std::string::npos);
}

TEST_F(DevTrace, PatternStore) {
  open_main(1);
  // Fills the pattern store to CTRC_MAX_PATTERNS, after which one more is refused.
  for (int i = 0; i < CTRC_MAX_PATTERNS; ++i) ASSERT_EQ(DpTrcAddPattern(std::to_string(i).c_str(), nullptr), 0);
  EXPECT_EQ(DpTrcAddPattern("33rd", nullptr), -1);
  DpTrcRmAllPattern();
  DpTrcAddPattern("p1", nullptr);
  DpTrcAddPattern("p2", nullptr);
  DpTrcAddPattern("p3", nullptr);
  EXPECT_EQ(DpTrcRmPattern("p1"), 0);
  // Removing a pattern that is not stored still returns 0.
  EXPECT_EQ(DpTrcRmPattern("absent"), 0);
  const char* got[4] = {};
  // The result is the number of patterns left, in the order they were added.
  ASSERT_EQ(DpTrcGetPatterns(got, 4), 2);
  EXPECT_STREQ(got[0], "p2");
  EXPECT_STREQ(got[1], "p3");
  // Neighbouring equal entries are all removed.
  DpTrcRmAllPattern();
  for (const char* p : {"a", "a", "b", "a"}) DpTrcAddPattern(p, nullptr);
  DpTrcRmPattern("a");
  // The last "a", which is not beside the others, goes too, leaving only "b".
  ASSERT_EQ(DpTrcGetPatterns(got, 1), 1);
  EXPECT_STREQ(got[0], "b");
  // A null array with size 0 just returns the count.
  EXPECT_EQ(DpTrcGetPatterns(nullptr, 0), 1);
}

TEST_F(DevTrace, StaleHandlesAreReportedNeverWritten) {
  open_main(2);
  FILE* c = comp('C', 2);
  // Closing the main file through the trace leaves c as a handle to a component whose file is
  // gone.
  ASSERT_EQ(CTrcFileClose(main_), 0);
  main_ = nullptr;  // closed by the trace
  FILE* second = fopen(dir_.file("dev_second").c_str(), "w+");
  ASSERT_NE(second, nullptr);
  CTrcSetFp(second, 2);
  // Tracing through the stale handle writes a diagnostic dump to the new file instead of the text.
  DpTrc(c, "lost\n");
  FILE* again = nullptr;
  // Registration hands out entry 1 again, at the same address as c.
  ASSERT_EQ(CTrcNewComp('D', &again, nullptr), 0);
  EXPECT_EQ(again, c);  // entry 1 once more
  // An address inside the table that is no entry is stale as well.
  DpTrc(reinterpret_cast<FILE*>(reinterpret_cast<char*>(again) + 1), "lost too\n");
  fflush(second);
  const std::string text = dptrc_test::slurp(dir_.file("dev_second"));
  EXPECT_NE(text.find("ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n         hdl                      ="),
            std::string::npos);
  EXPECT_NE(text.find("         next_free_comp           =1\n"), std::string::npos);
  // Neither traced text reaches the file, only the diagnostics.
  EXPECT_EQ(text.find("lost"), std::string::npos);
  CTrcFileClose(second);
}

TEST_F(DevTrace, ContextHookAndOutputMethodOptions) {
  open_main(1);
  // Option 3 is refused with result 1 and a logged message.
  EXPECT_EQ(CTrcSetContextInfoHook(nullptr, nullptr, 3), 1);
  EXPECT_NE(main_text().find("CTrcSetInfoOutputFunc: option 3 not supported.\n"), std::string::npos);
  EXPECT_EQ(CTrcGetOutputFunc(), nullptr);
  EXPECT_EQ(DpTrcGetRecursionCount(), 0);
  // DpLock raises the recursion count and DpUnlock lowers it.
  DpLock();
  EXPECT_EQ(DpTrcGetRecursionCount(), 1);
  DpUnlock();
  EXPECT_EQ(DpTrcGetRecursionCount(), 0);
  CTrcSetFpTf(main_);
  EXPECT_EQ(CTrcGetFpTf(), main_);
  CTrcSetTraceLevelFct(3);
  EXPECT_EQ(CTrcGetTraceLevelFct(), 3);
  // With a size hook set through -5 the size reads 0, and after removal it reads -1.
  EXPECT_EQ(DpTrcSetFileSizeHook(-5, nullptr), 0);
  EXPECT_EQ(DpTrcGetFileSize(), 0);
  DpTrcRmFileSizeHook();
  EXPECT_EQ(DpTrcGetFileSize(), -1);
}

// Threads trace through one component under DpLock: every line arrives whole,
// and each thread's record goes with the thread.
struct Worker {
  // The component handle all workers share, and the number each prints.
  FILE* hdl;
  int id;
};

void* trace_from_thread(void* arg) {
  const Worker* w = static_cast<Worker*>(arg);
  // Each line is written under DpLock, 50 per thread.
  for (int i = 0; i < 50; ++i) {
    DpLock();
    DpTrcNoTi(w->hdl, "worker %d line %d\n", w->id, i);
    DpUnlock();
  }
  return nullptr;
}

// Registers a component from a thread that ends right after, leaving a handle whose creating
// thread is gone.
void* register_and_end(void* arg) {
  FILE** out = static_cast<FILE**>(arg);
  CTrcNewComp('T', out, nullptr);
  return nullptr;
}

TEST_F(DevTrace, ThreadsWriteWholeLinesTHREADS) {
  open_main(2);
  FILE* c = comp('W', 2);
  pthread_t t[4];
  Worker w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = {c, i};
    ASSERT_EQ(pthread_create(&t[i], nullptr, trace_from_thread, &w[i]), 0);
  }
  for (pthread_t& th : t) pthread_join(th, nullptr);
  const std::string text = main_text();
  int lines = 0;
  // Each line of component W starts with "W  [Thr ". It must reach its newline and contain "]
  // worker ", so no line was broken by another.
  for (size_t at = 0; (at = text.find("W  [Thr ", at)) != std::string::npos; ++at) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(at, end - at).find("] worker "), std::string::npos);
    ++lines;
  }
  // 4 threads times 50 lines.
  EXPECT_EQ(lines, 200);

  // The creating thread has ended: its record is gone, not dangling.
  FILE* h = nullptr;
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, nullptr, register_and_end, &h), 0);
  pthread_join(th, nullptr);
  ASSERT_NE(h, nullptr);
  // Closing the thread record for a handle whose thread has ended fails, and the failure is
  // logged.
  EXPECT_EQ(CTrcThrClose(h), -1);
  EXPECT_NE(main_text().find("CTrcThrClose: illegal handle\n"), std::string::npos);
}

// A fork while another thread holds the trace lock waits until it lets go,
// and the child traces. The holder keeps the lock long enough for the fork
// to begin meanwhile; the outcome does not depend on it.
TEST_F(DevTrace, ForkWhileAnotherThreadHoldsTheLockTHREADS) {
  open_main(2);
  FILE* c = comp('F', 2);
  std::atomic<bool> held{false};
  const veldra_test::ForkedChild child = veldra_test::forkWhileAnotherThreadHolds(
      [&held] {
        // Holds the trace lock for 200 ms, and sets held so the fork may begin meanwhile.
        DpLock();
        held = true;
        usleep(200 * 1000);
        DpUnlock();
      },
      [&held] { return held.load(); },
      [c] {
        DpLock();
        DpTrcNoTi(c, "line of the child\n");
        DpUnlock();
        // Flushing all streams gets the child's line into the file before it exits, and a failed
        // flush shows as exit code 1.
        return std::fflush(nullptr) == 0 ? 0 : 1;
      },
      [&held] { held = false; });
  // If the child did not finish, its line cannot be checked.
  if (!veldra_test::expectFinished(child)) return;
  EXPECT_NE(main_text().find("] line of the child\n"), std::string::npos);
}

}  // namespace
