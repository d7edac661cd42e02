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
// may become nobody).
//
// One LockWaits object at a time: it owns the process's seam hook, and
// passes the other seams to functions of the test's (onLeftoverSeen,
// onBeforeRename).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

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
