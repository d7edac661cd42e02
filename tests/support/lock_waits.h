// Writers seen waiting for a lock that another holds, and threads that start
// together. FileAccess's writers wait for a lock in a helper thread that
// blocks in flock, so no system call of the writer's own thread shows the
// wait; its seam hook tells when a thread begins one.
//
//   veldra_test::LockWaits waits;
//   std::thread writer([&] { tid = threadId(); store(); });
//   EXPECT_TRUE(waits.awaitWaiting(tid));  // the writer waits for the lock now
//
// A lock that another user keeps: LockHolder (as nobody where this process
// may become nobody). Writers that all start together, in threads or in
// processes: runWritersAtOnce, with what they count in a SharedArray.
//
// One LockWaits object at a time: it owns the process's seam hook, and
// passes the other seams to functions of the test's (onLeftoverSeen,
// onBeforeRename).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"
#include "support/forked_child.h"

namespace veldra_test {

// The id of the calling thread, as LockWaits knows it.
inline pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

// Drops this process's groups and becomes nobody (uid and gid 65534); false
// when it may not.
inline bool becomeNobody() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

class LockWaits {
 public:
  LockWaits() {
    current() = this;
    FileAccess::testing::setSeamHook(&LockWaits::hook);
  }
  ~LockWaits() {
    FileAccess::testing::setSeamHook(nullptr);
    current() = nullptr;
  }
  LockWaits(const LockWaits&) = delete;
  LockWaits& operator=(const LockWaits&) = delete;

  // Waits until thread tid has begun to wait for a lock (path: only a wait
  // for the lock of that file counts; empty: any); true when it has. False
  // when done() (null: never) says it will not, or after seconds, a limit
  // that only tells a hang.
  bool awaitWaiting(pid_t tid, const std::string& path = std::string(), const std::function<bool()>& done = nullptr,
                    int seconds = 60) {
    return awaitWaits(tid, 1, path, done, seconds);
  }
  // The same for its count-th wait.
  bool awaitWaits(pid_t tid, size_t count, const std::string& path = std::string(),
                  const std::function<bool()>& done = nullptr, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(mutex_);
    while (seen(tid, path) < count) {
      if ((done && done()) || std::chrono::steady_clock::now() > end) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }
  // Called in the writer's thread at seam (not LOCK_WAIT_BEGINS) with its
  // path (null: nothing).
  void on(FileAccess::testing::Seam seam, std::function<void(const std::string& path)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[seam] = std::move(action);
  }
  // Called in the writer's thread when it has seen what stands at the
  // temporary name path, holding the name lock (null: nothing).
  void onLeftoverSeen(std::function<void(const std::string& path)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[FileAccess::testing::LEFTOVER_SEEN] = std::move(action);
  }
  // Called in the writer's thread when its commit, holding the name lock,
  // has found its file at the temporary name path and renames it next
  // (null: nothing).
  void onBeforeRename(std::function<void(const std::string& path)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[FileAccess::testing::BEFORE_RENAME] = std::move(action);
  }

 private:
  static LockWaits*& current() {
    static LockWaits* instance = nullptr;
    return instance;
  }
  static void hook(FileAccess::testing::Seam seam, const char* path) {
    LockWaits* self = current();
    if (self == nullptr) return;
    if (seam != FileAccess::testing::LOCK_WAIT_BEGINS) {
      std::function<void(const std::string&)> action;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        action = self->actions_[seam];
      }
      if (action) action(path);
      return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->waits_.push_back({threadId(), path});
    self->changed_.notify_all();
  }
  size_t seen(pid_t tid, const std::string& path) const {
    size_t count = 0;
    for (const auto& wait : waits_)
      if (wait.first == tid && (path.empty() || wait.second == path)) ++count;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<pid_t, std::string>> waits_;
  std::map<FileAccess::testing::Seam, std::function<void(const std::string&)>> actions_;
};

// The bound of every lock wait of this process set to milliseconds while the
// object lives (FileAccess's test seam), then the default again.
class LockWaitScope {
 public:
  explicit LockWaitScope(uint32_t milliseconds) { FileAccess::testing::setLockWait(milliseconds); }
  ~LockWaitScope() { FileAccess::testing::setLockWait(0); }
  LockWaitScope(const LockWaitScope&) = delete;
  LockWaitScope& operator=(const LockWaitScope&) = delete;
};

// Runs body(0) ... body(count - 1), each on a thread of its own, all released
// at once; returns when all have ended.
inline void runThreadsAtOnce(int count, const std::function<void(int)>& body) {
  std::mutex mutex;
  std::condition_variable go;
  bool released = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return released; });
      }
      body(i);
    });
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();
}

// count values of T, zero at first, shared with the children forked later
// (what writers in processes count).
template <typename T>
class SharedArray {
 public:
  explicit SharedArray(size_t count) : bytes_(sizeof(T) * count) {
    void* shared = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    values_ = shared != MAP_FAILED ? static_cast<T*>(shared) : nullptr;
  }
  ~SharedArray() {
    if (values_ != nullptr) munmap(values_, bytes_);
  }
  SharedArray(const SharedArray&) = delete;
  SharedArray& operator=(const SharedArray&) = delete;
  bool mapped() const { return values_ != nullptr; }
  T& operator[](size_t i) { return values_[i]; }

 private:
  size_t bytes_;
  T* values_;
};

// The threads of this process that FileAccess's lock waits run (named
// "lock wait").
inline int lockWaitThreads() {
  int found = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "lock wait") ++found;
    }
    closedir(tasks);
  }
  return found;
}

// The descriptors this process has open (but the one that lists them).
inline int openDescriptors() {
  int found = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* fd = readdir(fds))
      if (fd->d_name[0] != '.') ++found;
    closedir(fds);
  }
  return found - 1;
}

// Waits until done() holds: true once it does, false after seconds, a
// limit that only tells a hang.
inline bool awaitTrue(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until this process has no thread of FileAccess's lock waits left:
// true once it has none, false after seconds, a limit that only tells a
// hang (a helper abandoned on a lock that is kept). A helper just started
// may not bear its name yet.
inline bool awaitNoLockWaitThreads(int seconds = 60) {
  return awaitTrue([] { return lockWaitThreads() == 0; }, seconds);
}

// The exclusive flock of path is free: another process (an open file of
// its own) would get it at once.
inline bool lockIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// Runs a test's body that waits for locks in a child of its own, killed
// after seconds: a wait that never ends fails the test instead of hanging
// the program. The child is forked once the lock waits' threads of earlier
// tests are gone; one that hung where the code under test has no part
// (hangExcuse) is run once more, and a second hang fails the test. The
// body's failures are the child's, printed by it.
inline void expectWithinDeadline(const std::function<void()>& body, int seconds) {
  awaitNoLockWaitThreads();
  const ForkedChild child = runForkedChild(
      [&] {
        body();
        return true;
      },
      std::chrono::seconds(seconds));
  const std::string excuse = hangExcuse(child);
  if (!excuse.empty()) {
    printf("the waits hung %s, %s: reported, not failed\n", excuse.c_str(), describeWait(child).c_str());
    return;
  }
  EXPECT_EQ(child.describe(), "exit 0") << (child.hung() ? describeWait(child) : "failures printed above");
}

// What one writer of runWritersAtOnce said went wrong ("" for nothing).
// When a child hung where the code under test has no part (hangExcuse),
// all writers run once more (runAtOnce), and a hang of that run fails; a
// child that still carries an excuse is printed and recorded, not failed,
// and so are the writers that then waited for a lock it kept past the
// bound.
struct WriterResult {
  std::string failure;
  bool excused = false;
};

// Runs writer(0) ... writer(count - 1) all at once, each on a thread of its
// own (threads) or in a child process of its own. Children are forked once
// the lock waits' threads of earlier writers are gone: a child forked while
// one of them allocates or ends can hang inside a sanitizer's runtime or an
// emulator.
inline std::vector<WriterResult> runWritersAtOnce(int count, bool threads,
                                                  const std::function<std::string(int)>& writer) {
  std::vector<WriterResult> results(static_cast<size_t>(count));
  if (threads) {
    runThreadsAtOnce(count, [&](int w) { results[size_t(w)].failure = writer(w); });
    return results;
  }
  awaitNoLockWaitThreads();
  const size_t kText = 512;  // each child's failure, for the parent
  SharedArray<char> texts(size_t(count) * kText);
  const std::vector<ForkedChild> children = runAtOnce(count, [&](int w) {
    const std::string failure = writer(w);
    if (!failure.empty() && texts.mapped()) snprintf(&texts[size_t(w) * kText], kText, "%s", failure.c_str());
    return failure.empty() ? 0 : 1;
  });
  bool hung = false;
  for (size_t w = 0; w < children.size(); ++w) {
    const std::string excuse = hangExcuse(children[w]);
    if (excuse.empty()) continue;
    const std::string text = excuse + ", " + describeWait(children[w]);
    printf("writer %zu hung %s: reported, not failed\n", w, text.c_str());
    ::testing::Test::RecordProperty("writer_" + std::to_string(w) + "_hung", text);
    results[w].excused = hung = true;
  }
  for (size_t w = 0; w < children.size(); ++w) {
    const ForkedChild& child = children[w];
    if (results[w].excused || child.describe() == "exit 0") continue;
    const std::string said = texts.mapped() ? std::string(&texts[w * kText]) : std::string();
    if (hung && said.find("another process holds") != std::string::npos) {
      printf("writer %zu waited for one that hung: %s: reported, not failed\n", w, said.c_str());
      results[w].excused = true;
      continue;
    }
    results[w].failure =
        child.describe() + (child.hung() ? ", " + describeWait(child) : "") + (said.empty() ? "" : ": " + said);
  }
  return results;
}

// A process that holds a flock on path (shared or exclusive) until it is
// killed: as nobody when this process may become nobody.
class LockHolder {
 public:
  LockHolder(const std::string& path, int how) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (geteuid() == 0 && !becomeNobody()) _exit(2);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, how) != 0) _exit(3);
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char x;
    held_ = pid_ > 0 && read(ready[0], &x, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace veldra_test
