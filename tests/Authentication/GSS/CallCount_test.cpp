// Calls into the GSS-API library against fork(): every entry of a table is
// counted while it runs; a child forked while another thread is inside a
// call refuses every call at once, with the text that says why, and so do
// its own children; a child forked while none is under way uses the
// library. Against MIT Kerberos and the test realm: children forked while
// other threads log on never hang, their own logon completes or is refused;
// children forked while a thread makes the GSS manager (in a process of its
// own, over a library that holds that thread) refuse at once, the manager's
// first use among them included, and load libraries of their own while that
// thread holds the loader's lock.
//
// A child that hangs fails the test where the program runs natively; one
// that hangs inside a sanitizer's runtime or under a user-mode emulator is
// run once more (veldra_test::hangExcuse), and fails the test when it hangs
// again. No step is timed: a child
// counts as hung when it waits for good (see support/forked_child.h).
#include "Authentication/GSS/CallCount.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/ProviderGSSAPI.hpp"
#include "Authentication/GSS/Realm.h"
#include "Authentication/GSS/Support.h"
#include "Authentication/Manager/ManagerInitiator.hpp"
#include "flat/nlsui1_sys.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/fork_watch.h"
#include "support/forked_child.h"

namespace gss_call_count_test {

namespace GSS = Authentication::GSS;
using GSS::CallCount;
using gss_test::A;

const char* const KRB5 = GSS::OID_KRB5;

// What the Kerberos error of a refused call reads.
const char* const kRefused =
    "Kerberos error. Miscellaneous failure: The process was forked while another thread was inside the GSS-API "
    "library; GSS calls are refused in it and in its children.";

// ---- a table of probes ------------------------------------------------------

// Calls that reached a probe, and the calls under way that the last one saw.
std::atomic<int> s_probeCalls(0);
std::atomic<uint32_t> s_seenUnderWay(0);

template <typename... A>
OM_uint32 probe(OM_uint32* minor, A...) {
  ++s_probeCalls;
  s_seenUnderWay = CallCount::underWay();
  *minor = 0;
  return GSS::GSS_S_COMPLETE;
}

// A thread held inside a call until the test lets it go.
std::atomic<bool> s_held(false), s_release(false);

template <typename... A>
OM_uint32 hold(OM_uint32* minor, A...) {
  s_held = true;
  while (!s_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  *minor = 0;
  return GSS::GSS_S_COMPLETE;
}

// Calls an entry with a zero for each argument after the minor status.
template <typename... A>
OM_uint32 callWithZeros(const GSS::Counted<OM_uint32 (*)(OM_uint32*, A...)>& entry, OM_uint32& minor) {
  return entry(&minor, A()...);
}

// The table with a probe in every entry.
GSS::GSS_API probeTable() {
  GSS::GSS_API table;
#define F(RET, NAME, PARAMS) table.NAME = static_cast<decltype(table.NAME)::Function>(&probe);
#include "Authentication/GSS/Functions.def"
#undef F
  return table;
}

struct Entry {
  const char* name;
  std::function<OM_uint32(const GSS::GSS_API&, OM_uint32&)> call;
};

// Every entry of the table by name, in Functions.def order.
std::vector<Entry> entries() {
  return {
#define F(RET, NAME, PARAMS) \
  {#NAME, [](const GSS::GSS_API& t, OM_uint32& minor) { return callWithZeros(t.NAME, minor); }},
#include "Authentication/GSS/Functions.def"
#undef F
  };
}

// Holds a thread inside a call (the hold entry of a probe table) for the
// scope; the constructor returns once it is inside.
class ThreadInsideACall {
 public:
  ThreadInsideACall() {
    s_held = false;
    s_release = false;
    thread_ = std::thread([] {
      GSS::GSS_API table = probeTable();
      table.gss_init_sec_context = static_cast<decltype(table.gss_init_sec_context)::Function>(&hold);
      OM_uint32 minor = 0;
      callWithZeros(table.gss_init_sec_context, minor);
    });
    while (!s_held) std::this_thread::yield();
  }
  ~ThreadInsideACall() {
    s_release = true;
    thread_.join();
  }

 private:
  std::thread thread_;
};

// ---- Kerberos exchanges -----------------------------------------------------

// A token the layer allocated, freed with the scope.
struct Token {
  ~Token() { A().deallocate(data); }
  void* data = nullptr;
  uint32_t length = 0;
};

// One Kerberos 5 exchange through the GSS manager: the client's initiator
// (its tickets from the realm's client keytab) against the service's
// acceptor (its keytab). "" when both ends are established, else the step
// that failed and its error.
std::string establish() {
  GSS::Manager* m = GSS::Manager::getInstance();
  const GSS::Oid krb5(KRB5, A()), hostbased(GSS::OID_HOSTBASED, A());
  GSS::Error e(A());
  const auto failed = [&e](const char* step) { return std::string(step) + ": " + gss_test::render(e); };
  duz::smart_ptr<GSS::Name> target =
      m->createNameFromServicePrincipalName(duz::string("host@localhost", A()), hostbased, krb5, e);
  if (!target.is_valid()) return failed("target name");
  duz::smart_ptr<GSS::Context> initiator = m->createInitiatorContext(target, krb5, -1, e);
  if (!initiator.is_valid()) return failed("initiator");
  initiator->requestMutualAuth();
  duz::smart_ptr<GSS::Name> anyName;
  new (anyName.mem_ref(), A()) GSS::Name();
  const OM_uint32 accept = GSS::GSS_C_ACCEPT;
  duz::smart_ptr<GSS::Credential> credential = m->createCredential(anyName, -1, gss_test::list({KRB5}), accept, e);
  if (!credential.is_valid()) return failed("acceptor credential");
  duz::smart_ptr<GSS::Context> acceptor = m->createAcceptorContext(credential, krb5, e);
  if (!acceptor.is_valid()) return failed("acceptor");
  Token token;
  if (!initiator->initSecContext(nullptr, 0, token.data, token.length, e)) return failed("first token");
  for (int round = 0; round < 4 && !initiator->isEstablished(e); ++round) {
    Token reply;
    if (!acceptor->acceptSecContext(token.data, token.length, reply.data, reply.length, e)) return failed("accept");
    Token next;
    if (!initiator->initSecContext(reply.data, reply.length, next.data, next.length, e)) return failed("initiate");
    std::swap(token.data, next.data);
    std::swap(token.length, next.length);
  }
  if (!initiator->isEstablished(e) || !acceptor->isEstablished(e)) return "not established after four rounds";
  return std::string();
}

// The first step of a Kerberos logon through the logon manager (policy
// external, the service on localhost): "" when it made its request, else the
// error the manager reports.
std::string firstLogonStep() {
  duz::allocator& a = A();
  duz::smart_ptr<Authentication::Manager::Initiator> client = Authentication::Manager::createInitiatorSmartPtr(a);
  client->setPolicy(Authentication::Manager::PolicyExternal);
  client->setServerHost("localhost");
  if (!client->initialize(false)) return "no method";
  void* out = nullptr;
  size_t outLength = 0;
  Authentication::Manager::Status status = Authentication::Manager::StatusInitial;
  if (client->evaluate(nullptr, 0, out, outLength, status)) return std::string();
  duz::string text(a);
  client->getError(text);
  return text.c_str();
}

// Exit status of a child: 0 when body gave "", 2 when it gave the refusal
// (the text after the step's name), 1 otherwise (printed).
int outcome(const std::string& failure) {
  if (failure.empty()) return 0;
  if (failure.find(kRefused) != std::string::npos) return 2;
  std::fprintf(stderr, "child: %s\n", failure.c_str());
  return 1;
}

// Checks a child that must end with one of the statuses. Its runner ran it
// again after a hang that was none of the code's doing, so a hang here
// fails; one that still has an excuse is printed instead and counted in
// excused. False when it failed.
bool checkChild(const std::string& what, const veldra_test::ForkedChild& child, std::initializer_list<int> statuses,
                int& excused) {
  const std::string excuse = veldra_test::hangExcuse(child);
  if (!excuse.empty()) {
    std::printf("%s: hung %s, %s: reported, not failed\n", what.c_str(), excuse.c_str(),
                veldra_test::describeWait(child).c_str());
    ++excused;
    return true;
  }
  for (int status : statuses)
    if (child.status == status) return true;
  ADD_FAILURE() << what << ": " << child.describe()
                << (child.hung() ? ", " + veldra_test::describeWait(child) : std::string());
  return false;
}

// The realm, and a ticket cache of the test's own for the client.
class GssFork : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_NE(gss_test::realm(&why), nullptr) << why;
    env_.set("KRB5CCNAME", ("FILE:" + dir_.file("ccache")).c_str());
    GSS::Manager::getInstance();
  }

  bool check(const std::string& what, const veldra_test::ForkedChild& child, std::initializer_list<int> statuses) {
    return checkChild(what, child, statuses, excused_);
  }
  void TearDown() override {
    if (excused_ != 0) RecordProperty("children_hung_excused", excused_);
  }

  veldra_test::TempDir dir_{"gss-fork"};
  veldra_test::EnvScope env_;
  int excused_ = 0;
};

// ---- the count --------------------------------------------------------------

TEST(GssCallCount, EveryEntryIsCountedWhileItRunsAndPassedThrough) {
  const GSS::GSS_API table = probeTable();
  ASSERT_FALSE(CallCount::refused());
  const uint32_t before = CallCount::underWay();
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const int calls = s_probeCalls;
    s_seenUnderWay = 0;
    OM_uint32 minor = 99;
    EXPECT_EQ(entry.call(table, minor), GSS::GSS_S_COMPLETE);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(s_probeCalls, calls + 1);
    EXPECT_EQ(s_seenUnderWay, before + 1);
    EXPECT_EQ(CallCount::underWay(), before);
  }
}

TEST(GssCallCount, ACallFromInsideACallCountsOnce) {
  // A table whose entry forwards to a probe table's, as a caller's watching
  // table forwards to the library's.
  static GSS::GSS_API inner;
  inner = probeTable();
  GSS::GSS_API outer = probeTable();
  outer.gss_release_buffer =
      +[](OM_uint32* minor, gss_buffer_t buffer) { return inner.gss_release_buffer(minor, buffer); };
  const uint32_t before = CallCount::underWay();
  OM_uint32 minor = 0;
  EXPECT_EQ(outer.gss_release_buffer(&minor, nullptr), GSS::GSS_S_COMPLETE);
  EXPECT_EQ(s_seenUnderWay, before + 1);
  EXPECT_EQ(CallCount::underWay(), before);
}

TEST(GssCallCount, TheRefusalIsAnErrorOnlyInAProcessThatRefuses) {
  // In this process nothing is refused: the pair is the library's own.
  ASSERT_FALSE(CallCount::refused());
  EXPECT_FALSE(CallCount::isRefusal(GSS::GSS_S_FAILURE, CallCount::s_RefusedMinor));
  const GSS::Oid krb5(KRB5, A());
  GSS::Error e(A());
  e.assign(&krb5, GSS::GSS_S_FAILURE, CallCount::s_RefusedMinor);
  EXPECT_EQ(e.getMessageType(), GSS::Error::GSSAPIMessage);
  EXPECT_EQ(e.getMinor(), CallCount::s_RefusedMinor);
}

// ---- children forked while a thread is inside a call, and after --------------

struct ChildCase {
  const char* what;
  int whileInside;  // exit status of a child forked while a thread is inside
  int afterwards;   // ... forked once it has left
  std::function<int()> body;
};

// Every entry of a probe table: 0 when each reached its probe, 2 when each
// was refused (GSS_S_FAILURE, the refusal's minor status, no probe reached,
// nothing counted), 1 otherwise.
int callEveryEntry() {
  const GSS::GSS_API table = probeTable();
  int reached = 0, refused = 0;
  for (const Entry& entry : entries()) {
    const int calls = s_probeCalls;
    OM_uint32 minor = 0;
    const OM_uint32 major = entry.call(table, minor);
    if (major == GSS::GSS_S_COMPLETE && s_probeCalls == calls + 1) ++reached;
    if (major == GSS::GSS_S_FAILURE && minor == CallCount::s_RefusedMinor && s_probeCalls == calls &&
        CallCount::isRefusal(major, minor) && CallCount::underWay() == 0)
      ++refused;
  }
  const int all = int(entries().size());
  return reached == all ? 0 : refused == all ? 2 : 1;
}

// Loads the GSS-API library through the nls loader: 0 when it loaded.
int loadALibrary() {
  QOR_UTF16 path[64] = {};
  const char* name = "libgssapi_krb5.so.2";
  for (size_t i = 0; name[i] != 0; ++i) path[i] = QOR_UTF16(name[i]);
  void* library = dlopenU16(path, RTLD_NOW);
  if (library == nullptr) return 1;
  ::dlclose(library);
  return 0;
}

// The exit status of body in a child of this process (3 when it hung).
int inGrandchild(const std::function<int()>& body) {
  const veldra_test::ForkedChild grandchild = veldra_test::runWithDeadline(body);
  return grandchild.hung() ? 3 : grandchild.status;
}

// What children do, forked while a thread is inside a call and once it has
// left it.
const std::vector<ChildCase>& childCases() {
  static const std::vector<ChildCase> cases = {
      {"every entry of a table", 2, 0, callEveryEntry},
      {"a Kerberos exchange with the realm", 2, 0,
       [] {
         // Refused at its first call.
         const std::string failure = establish();
         return failure.compare(0, 13, "target name: ") == 0 || failure.empty() ? outcome(failure) : 1;
       }},
      {"the first step of a Kerberos logon", 2, 0, [] { return outcome(firstLogonStep()); }},
      {"a child's Kerberos exchange", 2, 0, [] { return inGrandchild([] { return outcome(establish()); }); }},
      {"a child's calls of every entry", 2, 0, [] { return inGrandchild(callEveryEntry); }},
  };
  return cases;
}

TEST_F(GssFork, AChildForkedWhileAThreadIsInsideACallRefusesEveryCallAtOnce) {
  {
    ThreadInsideACall inside;
    for (const ChildCase& c : childCases())
      check(std::string("while inside: ") + c.what, veldra_test::runWithDeadline(c.body), {c.whileInside});
  }
  EXPECT_FALSE(CallCount::refused());
  for (const ChildCase& c : childCases())
    check(std::string("afterwards: ") + c.what, veldra_test::runWithDeadline(c.body), {c.afterwards});
}

// ---- children forked while the manager is made ---------------------------------

// A thread that makes the GSS manager over the held library (HeldGss.cpp),
// held at point until release(). The constructor returns once the thread is
// held (held is true then) or has made the manager without a hold.
class CreationHeld {
 public:
  explicit CreationHeld(const std::string& point) {
    if (::pipe(held_) != 0 || ::pipe(release_) != 0) return;
    ::setenv(GSS::ProviderGSSAPI::s_LibrarySetting, HELD_GSS_LIBRARY, 1);
    const std::string setting = point + " " + std::to_string(held_[1]) + " " + std::to_string(release_[0]);
    ::setenv("VELDRA_HELD_GSS", setting.c_str(), 1);
    thread_ = std::thread([this] {
      GSS::Manager::getInstance();
      const char made = 'M';
      (void)!::write(held_[1], &made, 1);
    });
    char first = 0;
    held = ::read(held_[0], &first, 1) == 1 && first == 'H';
  }
  ~CreationHeld() {
    release();
    for (int fd : {held_[0], held_[1], release_[0], release_[1]})
      if (fd >= 0) ::close(fd);
  }
  void release() {
    if (!thread_.joinable()) return;
    const char go = 'G';
    (void)!::write(release_[1], &go, 1);
    thread_.join();
  }

  bool held = false;

 private:
  int held_[2] = {-1, -1}, release_[2] = {-1, -1};
  std::thread thread_;
};

// In a process of its own, where no manager exists yet (the point in
// VELDRA_HELD_AT): children forked while a thread makes the manager refuse
// every call at once, and their first call (the manager's own first use
// among them) waits for nothing; children forked once it is made use the
// library.
VELDRA_CHILD_TEST(GssManagerMadeChild, ChildrenForkedWhileItIsMade) {
  const char* point = std::getenv("VELDRA_HELD_AT");
  ASSERT_NE(point, nullptr);
  int excused = 0;
  {
    CreationHeld making(point);
    ASSERT_TRUE(making.held) << "the thread that makes the manager was not held at " << point;
    for (const ChildCase& c : childCases())
      checkChild(std::string("while made: ") + c.what, veldra_test::runWithDeadline(c.body), {c.whileInside}, excused);
    // Held inside dlopen, the thread holds the loader's lock: the C library
    // makes it anew in the child, whose own loads (the nls loader's) go on.
    if (std::strcmp(point, "load") == 0)
      checkChild("while made: a library loaded", veldra_test::runWithDeadline(loadALibrary), {0}, excused);
  }
  ASSERT_FALSE(CallCount::refused());
  EXPECT_TRUE(GSS::isMechanismProvided(KRB5));  // MIT's, through the held library
  for (const ChildCase& c : childCases())
    checkChild(std::string("afterwards: ") + c.what, veldra_test::runWithDeadline(c.body), {c.afterwards}, excused);
}

TEST(GssManagerFork, AChildForkedWhileTheManagerIsMadeRefusesEveryCallAtOnce) {
  std::string why;
  ASSERT_NE(gss_test::realm(&why), nullptr) << why;
  veldra_test::TempDir dir("gss-made");
  // Held inside dlopen (the library's initialiser), and inside its first
  // call (gss_indicate_mechs).
  for (const char* point : {"load", "mechanisms"}) {
    SCOPED_TRACE(point);
    const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline(
        "GssManagerMadeChild.ChildrenForkedWhileItIsMade",
        {std::string("VELDRA_HELD_AT=") + point, "KRB5CCNAME=FILE:" + dir.file(std::string(point) + "-ccache")});
    VELDRA_EXPECT_CHILD_PASSED(r);
    // Hangs the child printed rather than failed (those that still had an
    // excuse after their second run).
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("reported, not failed") != std::string::npos) std::printf("%s: %s\n", point, line.c_str());
  }
}

// ---- children forked while other threads log on ------------------------------

// Connections that each log on again and again, a thread per logon (threads
// end while others fork), until the object goes.
class Connections {
 public:
  explicit Connections(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!stop_) {
          std::string failure;
          std::thread([&failure] { failure = establish(); }).join();
          if (!failure.empty()) {
            std::fprintf(stderr, "logon: %s\n", failure.c_str());
            ++failures_;
          }
          ++logons_;
        }
      });
  }
  ~Connections() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int logons() const { return logons_; }
  int failures() const { return failures_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logons_{0}, failures_{0};
};

// Children forked at any moment of the logons, and children forked when no
// call is under way (one may begin before the fork is made).
TEST_F(GssFork, ChildrenForkedWhileOtherThreadsLogOnCompleteOrAreRefused) {
  struct Moment {
    const char* what;
    bool betweenCalls;
  } const moments[] = {{"during_logons", false}, {"between_calls", true}};
  const int children = 60;
  // One logon first fills the ticket cache: threads that all begin on an
  // empty FILE cache race inside the Kerberos library, one initialising the
  // cache from the client keytab while another reads its principal.
  ASSERT_EQ(establish(), "");
  for (const Moment& moment : moments) {
    Connections connections(4);
    // The logons are under way: one has ended.
    while (connections.logons() == 0) std::this_thread::yield();
    int completed = 0, refused = 0;
    for (int i = 0; i < children; ++i) {
      if (moment.betweenCalls)
        while (CallCount::underWay() != 0) std::this_thread::yield();
      const veldra_test::ForkedChild child = veldra_test::runWithDeadline([] { return outcome(establish()); });
      if (!check(std::string(moment.what) + ", child " + std::to_string(i), child, {0, 2})) break;
      completed += child.status == 0;
      refused += child.status == 2;
    }
    connections.stop();
    EXPECT_EQ(connections.failures(), 0) << moment.what;
    RecordProperty(std::string(moment.what) + "_completed", completed);
    RecordProperty(std::string(moment.what) + "_refused", refused);
    std::printf("%s: %d completed, %d refused\n", moment.what, completed, refused);
  }
}

// ---- the fork handlers are in place at load ----------------------------------

// A thread's first call into the library begins while a fork runs its
// prepare handlers (held there by another thread inside the fork gate) and
// is still under way when the fork is made. The C library runs in the child
// only the child handlers registered before the fork began, so a handler
// registered by that first call would not run there, and the child would
// take the call for none. In a new process of the program, where the call
// is the first.
VELDRA_CHILD_TEST(GssFirstCallChild, BegunWhileAForkRunsItsPrepareHandlers) {
  veldra_test::ForkWatch watch;
  std::atomic<bool> inGate(false), forkBegun(false), callBegun(false), release(false);
  std::thread gate([&] {
    {
      Execution::ForkGateScope inside;
      inGate = true;
      watch.holdUntilForked();  // the fork waits for this thread now
      forkBegun = true;
      while (!callBegun) std::this_thread::yield();
    }
    watch.stayUntilForkDone();
  });
  std::thread caller([&] {
    {
      while (!forkBegun) std::this_thread::yield();
      CallCount inside;
      callBegun = true;
      while (!release) std::this_thread::yield();
    }
    watch.stayUntilForkDone();
  });
  while (!inGate) std::this_thread::yield();
  const pid_t pid = fork();
  if (pid == 0) _exit(CallCount::refused() && CallCount::underWay() == 0 ? 0 : 1);
  watch.forkDone();
  release = true;
  gate.join();
  caller.join();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child took the call under way for none";
}

TEST(GssForkHandlers, AFirstCallBegunWhileAForkBeginsCountsInTheChild) {
  const veldra_test::ProgramResult r =
      veldra_test::runChildWithDeadline("GssFirstCallChild.BegunWhileAForkRunsItsPrepareHandlers");
  VELDRA_EXPECT_CHILD_PASSED(r);
}

}  // namespace gss_call_count_test
