// Writers that meet often: N writers (processes or threads) replace one
// existing file again and again for a fixed time, each store adding one to
// the number in the file, through FileAccess::FileReplacement (begin, read
// the current file, write, commit, as DSN::rewrite does) and, in the same
// run, through a peer that takes the same locks in the same order, each in
// a plain blocking flock: the target's; the directory's (the name lock)
// while it makes the temporary file and flocks it; fsync of the temporary
// file; the directory's again for the rename; then the locks given up in
// commit's order (the directory's, the new file's, the old file's) and the
// directory synced after that. A store's time runs from its first call to
// its success.
//
// Counters: stores, failures (a store that returned an error), lost (stores
// counted but missing from the number in the file); of the stores' times,
// all writers together: worst_ms, p99_ms (99th percentile, nearest rank)
// and median_ms; of each writer's longest gap between the ends of two of
// its stores (the first from its start; the whole run for a writer that
// stored nothing): gap_ms (the longest) and gap_median_ms. The ratio rows
// compare these (bench/ratios.tsv). The benchmark's own time is the worst
// store's (manual time).
//
// Each run lasts REPLACEMENT_BENCH_SECONDS (default 3) in a folder under
// TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <errno.h>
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
#include <new>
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
  uint32_t longestGap;                   // microseconds between the ends of two stores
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

// The exclusive flock of fd, blocking; gives up nothing on failure.
bool lockBlocking(int fd) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

void unlockAndClose(int fd) {
  flock(fd, LOCK_UN);
  close(fd);
}

// The directory's flock (the name lock), blocking: its descriptor, or -1.
int lockDirectory(const std::string& directory) {
  const int d = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0 && !lockBlocking(d)) {
    close(d);
    return -1;
  }
  return d;
}

// True when name leads to the file of st.
bool names(const std::string& name, const struct stat& st) {
  struct stat now;
  return stat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// One store by the peer: FileReplacement's steps, each lock a blocking flock.
bool storeBlocking(const std::string& target) {
  const std::string temporary = target + ".flock", directory = target.substr(0, target.rfind('/'));
  int old = -1;
  struct stat locked;
  for (;;) {  // the target's lock, on the file the name leads to once granted
    old = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) return false;
    if (!lockBlocking(old) || fstat(old, &locked) != 0) {
      close(old);
      return false;
    }
    if (names(target, locked)) break;
    unlockAndClose(old);  // replaced while this one waited
  }
  int d = lockDirectory(directory);
  int t = -1;
  if (d >= 0) {
    unlink(temporary.c_str());
    t = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t >= 0 && !lockBlocking(t)) {
      close(t);
      t = -1;
    }
    unlockAndClose(d);
  }
  struct stat written;
  bool ok = t >= 0 && writeNumber(t, readNumber(old) + 1) && fsync(t) == 0 && fstat(t, &written) == 0;
  d = ok ? lockDirectory(directory) : -1;
  ok = d >= 0 && names(temporary, written) && rename(temporary.c_str(), target.c_str()) == 0 && names(target, written);
  if (d >= 0) flock(d, LOCK_UN);
  if (t >= 0) unlockAndClose(t);
  unlockAndClose(old);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  return ok;
}

typedef bool (*Store)(const std::string& target);

// Waits for the start (the parent closes the pipe's other end once every
// writer is there and end is set), then stores until end.
void writeFor(Store store, const std::string& target, int go, const std::atomic<uint64_t>* end, Slot* slot) {
  char x;
  (void)!read(go, &x, 1);
  const uint64_t until = end->load();
  uint64_t last = nowMicroseconds();
  while (nowMicroseconds() < until) {
    const uint64_t start = nowMicroseconds();
    if (!store(target)) {
      ++slot->failures;
      continue;
    }
    const uint64_t done = nowMicroseconds();
    if (slot->stores < kMaxStoresPerWriter) slot->micros[slot->stores] = uint32_t(done - start);
    ++slot->stores;
    slot->longestGap = std::max(slot->longestGap, uint32_t(done - last));
    last = done;
  }
  if (slot->stores == 0) slot->longestGap = uint32_t(nowMicroseconds() - last);
}

// The value of rank (1: the least) among microseconds, in milliseconds; 0
// for none. Sorts values.
double rankMs(std::vector<uint32_t>& values, size_t rank) {
  if (values.empty() || rank == 0) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(rank, values.size()) - 1] / 1000.0;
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
    // The end of the run, set once every writer has started (starting 64
    // processes on a busy machine can take longer than the run), then the
    // writers' slots.
    const size_t kEndBytes = 64, bytes = kEndBytes + sizeof(Slot) * size_t(writers);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      state.SkipWithError("no memory");
      return;
    }
    std::atomic<uint64_t>* end = new (shared) std::atomic<uint64_t>(0);
    Slot* slots = reinterpret_cast<Slot*>(static_cast<char*>(shared) + kEndBytes);
    int go[2];
    if (pipe(go) != 0) {
      munmap(shared, bytes);
      state.SkipWithError("no pipe");
      return;
    }
    int started = 0;
    std::vector<pid_t> children;
    std::vector<std::thread> threads;
    for (; started < writers; ++started) {
      if (!processes) {
        threads.emplace_back(writeFor, store, target, go[0], end, &slots[started]);
        continue;
      }
      const pid_t child = fork();
      if (child < 0) break;
      if (child == 0) {
        close(go[1]);
        writeFor(store, target, go[0], end, &slots[started]);
        _exit(0);
      }
      children.push_back(child);
    }
    // Writers that started without all the others stop at once.
    end->store(started == writers ? nowMicroseconds() + uint64_t(seconds()) * 1000000u : 1);
    close(go[1]);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
    for (std::thread& t : threads) t.join();
    close(go[0]);
    if (started != writers) {
      munmap(shared, bytes);
      state.SkipWithError("cannot start every writer");
      return;
    }
    std::vector<uint32_t> times, gaps;
    long stores = 0, failures = 0;
    for (int w = 0; w < writers; ++w) {
      stores += slots[w].stores;
      failures += slots[w].failures;
      gaps.push_back(slots[w].longestGap);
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
    const double worst = rankMs(times, times.size()), gap = rankMs(gaps, gaps.size());
    state.SetIterationTime(worst / 1000.0);
    state.counters["stores"] = double(stores);
    state.counters["failures"] = double(failures);
    state.counters["lost"] = double(stores - number);
    state.counters["worst_ms"] = worst;
    state.counters["p99_ms"] = rankMs(times, (times.size() * 99 + 99) / 100);
    state.counters["median_ms"] = rankMs(times, times.size() / 2 + 1);
    state.counters["gap_ms"] = gap;
    state.counters["gap_median_ms"] = rankMs(gaps, gaps.size() / 2 + 1);
  }
}

void BM_Replacement_Processes(benchmark::State& state) { runWriters(state, storeReplacing, true); }
void BM_Flock_Processes(benchmark::State& state) { runWriters(state, storeBlocking, true); }
void BM_Replacement_Threads(benchmark::State& state) { runWriters(state, storeReplacing, false); }
void BM_Flock_Threads(benchmark::State& state) { runWriters(state, storeBlocking, false); }

#define WRITERS(bm) \
  BENCHMARK(bm)->Arg(8)->Arg(32)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
WRITERS(BM_Replacement_Processes);
WRITERS(BM_Flock_Processes);
WRITERS(BM_Replacement_Threads);
WRITERS(BM_Flock_Threads);

}  // namespace
