// What the client runtime's TLS tests share besides the certificates
// (tls_material.h): the openssl command as a peer that answers scripted
// bytes, and the certificates of the whole program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Interfaces/VELDRA/impl/tls_material.h"

extern char** environ;

namespace tls_runtime_test {

// The limit of every wait on the openssl command and of the timeouts given
// to the runtime against it: it only catches a hang, far beyond what the
// command takes on a busy machine, and no check depends on it.
const int kOpensslHangMs = 120000;

// An openssl command (s_server or s_client) for one connection, with its
// input and output on pipes. A thread collects what it prints (what the
// peer decrypted among it) and works through a script: each time the next
// expected bytes have appeared, it writes the answer to the command's input,
// which the command sends to its peer under TLS.
class OpensslPeer {
 public:
  typedef std::vector<std::pair<std::string, std::string>> Script;  // expected, answer

  // s_server: with "-accept 127.0.0.1:0" among args, port() is the port
  // from its "ACCEPT" line.
  OpensslPeer(const std::string& home, const std::vector<std::string>& args, Script script)
      : script_(std::move(script)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<std::string> words(1, kOpenssl);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).compare(0, 5, "HOME=") != 0) env.push_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, kOpenssl, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    if (args[0] == "s_server") {
      // "ACCEPT 127.0.0.1:<port>" comes first.
      std::string text;
      for (;;) {
        const size_t accept = text.find("ACCEPT");
        const size_t end = accept == std::string::npos ? accept : text.find('\n', accept);
        if (end != std::string::npos) {
          const std::string line = text.substr(0, end);
          port_ = uint16_t(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
          text.erase(0, end + 1);
          break;
        }
        bool ended = false;
        if (!readSome(text, kOpensslHangMs, ended)) return;
      }
      output_ = text;
    }
    watcher_ = std::thread([this] { watch(); });
  }
  ~OpensslPeer() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  OpensslPeer(const OpensslPeer&) = delete;
  OpensslPeer& operator=(const OpensslPeer&) = delete;

  uint16_t port() const { return port_; }
  // How many script steps were answered.
  int answered() const { return answered_.load(); }
  // Waits until text is in the output or the command has closed its output
  // (at most timeoutMs); all the output so far.
  std::string waitFor(const std::string& text, int timeoutMs = kOpensslHangMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    grown_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return ended_ || output_.find(text) != std::string::npos; });
    return output_;
  }

 private:
  void watch() {
    size_t step = 0, from = 0;
    std::string chunk;
    while (!stop_) {
      if (step < script_.size()) {
        size_t at;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          at = output_.find(script_[step].first, from);
        }
        if (at != std::string::npos) {
          // Counted first: the peer may act on the answer at once.
          ++answered_;
          const std::string& answer = script_[step].second;
          const ssize_t ignored = ::write(stdin_, answer.data(), answer.size());
          (void)ignored;
          from = at + script_[step].first.size();
          ++step;
          continue;
        }
      }
      chunk.clear();
      bool ended = false;
      if (readSome(chunk, 50, ended)) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_ += chunk;
      } else if (ended) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ended_ = true;
        }
        // The end stays readable: no busy loop until the owner stops us.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } else {
        continue;
      }
      grown_.notify_all();
    }
  }
  // False when nothing came within timeoutMs, or at the end of the output
  // (ended is then set).
  bool readSome(std::string& into, int timeoutMs, bool& ended) {
    struct pollfd p = {stdout_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      ended = n == 0;
      return false;
    }
    into.append(buffer, size_t(n));
    return true;
  }

  Script script_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable grown_;  // output_ grew or ended_ was set
  std::string output_;
  bool ended_ = false;  // the command closed its output
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread watcher_;
};

// The certificates of the whole program, made on first use; failure holds
// why they could not be made (the openssl command missing included).
inline const Certificates& certificates(std::string& failure) {
  static std::string reason;
  static const std::unique_ptr<Certificates> made([] {
    Certificates* c = new Certificates;
    if (::access(kOpenssl, X_OK) != 0)
      reason = std::string(kOpenssl) + " is not installed";
    else
      c->make(reason);
    return c;
  }());
  failure = reason;
  return *made;
}

}  // namespace tls_runtime_test
