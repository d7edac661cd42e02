// Writers that meet often: N writers (processes or threads) replace one
// existing file again and again for a fixed time, each store adding one to
// the number in the file, through FileAccess::FileReplacement (begin, read
// the current file, write, commit, as DSN::rewrite does) and, in the same
// run, through the plain form that blocks in flock: lock the target, check
// that the name still leads to it, write a temporary file, fsync, rename,
// fsync the directory, unlock. A store's time runs from its first call to
// its success.
//
// Counters: stores, failures (a store that returned an error), lost (stores
// counted but missing from the number in the file), worst_ms and median_ms
// (of the stores' times, all writers together; the ratio rows compare
// these, bench/ratios.tsv). The benchmark's own time is the worst store's
// (manual time).
//
// Each run lasts REPLACEMENT_BENCH_SECONDS (default 3) in a folder under
// TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ftw.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

namespace {

const size_t kMaxStoresPerWriter = 1 << 16;

uint64_t nowMicroseconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

int seconds() {
  const char* text = getenv("REPLACEMENT_BENCH_SECONDS");
  const int value = text != nullptr ? atoi(text) : 0;
  return value > 0 ? value : 3;
}

// What the writers record, in memory shared with child processes.
struct Slot {
  uint32_t stores;
  uint32_t failures;
  uint32_t micros[kMaxStoresPerWriter];  // each store's time
};

// The number the file holds now.
long readNumber(int fd) {
  char text[32] = "";
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? atol(text) : 0;
}

bool writeNumber(int fd, long value) {
  const std::string text = std::to_string(value);
  return pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
}

// One store through FileReplacement.
bool storeReplacing(const std::string& target) {
  FileAccess::FileReplacement r(target.c_str(), ".tmp");
  if (r.begin() != 0) {
    fprintf(stderr, "%s\n", r.failure());
    return false;
  }
  if (!writeNumber(r.temporary(), readNumber(r.current()) + 1)) return false;
  if (r.commit() != 0) {
    fprintf(stderr, "%s\n", r.failure());
    return false;
  }
  return true;
}

// One store by writers that block in flock on the target.
bool storeBlocking(const std::string& target) {
  const std::string temporary = target + ".flock", directory = target.substr(0, target.rfind('/'));
  for (;;) {
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX) != 0) {
      close(fd);
      return false;
    }
    struct stat locked, named;
    if (fstat(fd, &locked) != 0 || stat(target.c_str(), &named) != 0 || locked.st_ino != named.st_ino) {
      flock(fd, LOCK_UN);
      close(fd);
      continue;  // replaced while this one waited
    }
    bool ok = false;
    const int t = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (t >= 0) {
      ok = writeNumber(t, readNumber(fd) + 1) && fsync(t) == 0;
      close(t);
      ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
      const int d = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d >= 0) {
        fsync(d);
        close(d);
      }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
  }
}

typedef bool (*Store)(const std::string& target);

void writeFor(Store store, const std::string& target, uint64_t end, Slot* slot) {
  while (nowMicroseconds() < end) {
    const uint64_t start = nowMicroseconds();
    if (!store(target)) {
      ++slot->failures;
      continue;
    }
    if (slot->stores < kMaxStoresPerWriter) slot->micros[slot->stores] = uint32_t(nowMicroseconds() - start);
    ++slot->stores;
  }
}

// A folder of its own with the file, removed at the end.
class Folder {
 public:
  Folder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/replacement-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~Folder() {
    if (!path_.empty())
      nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p), 0; }, 8,
          FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// state.range(0) writers, in processes when processes, storing with store.
void runWriters(benchmark::State& state, Store store, bool processes) {
  const int writers = int(state.range(0));
  for (auto _ : state) {
    const Folder folder;
    if (folder.path().empty()) {
      state.SkipWithError("no folder");
      return;
    }
    const std::string target = folder.path() + "/data";
    {
      FILE* f = fopen(target.c_str(), "w");
      if (f == nullptr) {
        state.SkipWithError("no file");
        return;
      }
      fputs("0", f);
      fclose(f);
    }
    const size_t bytes = sizeof(Slot) * size_t(writers);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      state.SkipWithError("no memory");
      return;
    }
    Slot* slots = static_cast<Slot*>(shared);
    const uint64_t end = nowMicroseconds() + uint64_t(seconds()) * 1000000u;
    if (processes) {
      int go[2];
      if (pipe(go) != 0) {
        state.SkipWithError("no pipe");
        return;
      }
      std::vector<pid_t> children;
      for (int w = 0; w < writers; ++w) {
        const pid_t child = fork();
        if (child == 0) {
          close(go[1]);
          char x;
          (void)!read(go[0], &x, 1);  // all start together: the parent closes the pipe
          writeFor(store, target, end, &slots[w]);
          _exit(0);
        }
        if (child > 0) children.push_back(child);
      }
      close(go[0]);
      close(go[1]);
      for (const pid_t child : children) waitpid(child, nullptr, 0);
    } else {
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) threads.emplace_back(writeFor, store, target, end, &slots[w]);
      for (std::thread& t : threads) t.join();
    }
    std::vector<uint32_t> times;
    long stores = 0, failures = 0;
    for (int w = 0; w < writers; ++w) {
      stores += slots[w].stores;
      failures += slots[w].failures;
      times.insert(times.end(), slots[w].micros,
                   slots[w].micros + std::min<size_t>(slots[w].stores, kMaxStoresPerWriter));
    }
    munmap(shared, bytes);
    long number = -1;
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      number = readNumber(fd);
      close(fd);
    }
    std::sort(times.begin(), times.end());
    const double worst = times.empty() ? 0 : times.back() / 1000.0;
    const double median = times.empty() ? 0 : times[times.size() / 2] / 1000.0;
    state.SetIterationTime(worst / 1000.0);
    state.counters["stores"] = double(stores);
    state.counters["failures"] = double(failures);
    state.counters["lost"] = double(stores - number);
    state.counters["worst_ms"] = worst;
    state.counters["median_ms"] = median;
  }
}

void BM_Replacement_Processes(benchmark::State& state) { runWriters(state, storeReplacing, true); }
void BM_Flock_Processes(benchmark::State& state) { runWriters(state, storeBlocking, true); }
void BM_Replacement_Threads(benchmark::State& state) { runWriters(state, storeReplacing, false); }
void BM_Flock_Threads(benchmark::State& state) { runWriters(state, storeBlocking, false); }

#define WRITERS(bm) BENCHMARK(bm)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
WRITERS(BM_Replacement_Processes);
WRITERS(BM_Flock_Processes);
WRITERS(BM_Replacement_Threads);
WRITERS(BM_Flock_Threads);

}  // namespace
