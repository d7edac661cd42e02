// Get of one record from a store of 1000 records and put of one record (with
// its flush to the disk), against a plain pread of the whole data file.
#include <benchmark/benchmark.h>

#include "Interfaces/SecureStore/impl/rezozeve_copy.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A store of 1000 records in a temporary folder on the disk (/var/tmp), half
// plaintext and half encrypted.
class Store {
public:
    Store() {
        char tmpl[] = "/var/tmp/zori_bench_XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir_ = tmpl;
        TAVO_VUzoZORiSetConfiguration("KRO", dir_.c_str(), dir_.c_str());
        for (int i = 0; i < 1000; ++i) put(key(i), "value of a trace setting record", i % 2 == 0);
    }
    ~Store() { nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

    static std::string key(int i) { return "KRO/BENCH/RECORD" + std::to_string(i); }
    std::string dataFile() const { return dir_ + "/ZORI_KRO.DAT"; }

    int put(const std::string& k, const char* v, bool plain) {
        TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
        p->in_pKey = k.c_str();
        p->in_pValue = v;
        p->in_storePlaintext = plain;
        TAVO_VUzoZORiPutRecord(p);
        int rc = p->out_pProcessingInfo->rc;
        TAVO_VUzoZORiPutRecordAPIRelease(p);
        return rc;
    }
    int get(const std::string& k) {
        TAVO_VUzoZORiGetRecordAPI* g = TAVO_VUzoZORiGetRecordAPIGet();
        g->in_pKey = k.c_str();
        TAVO_VUzoZORiGetRecord(g);
        int rc = g->out_pProcessingInfo->rc;
        TAVO_VUzoZORiGetRecordAPIRelease(g);
        return rc;
    }

private:
    std::string dir_;
};

Store& store() {
    static Store s;
    return s;
}

// The last record (a walk over all 1000), plaintext and encrypted.
void BM_GetOf1000(benchmark::State& state) {
    std::string k = Store::key(int(state.range(0)));
    Store& s = store();  // built before the timing
    for (auto _ : state)
        if (s.get(k) != 0) state.SkipWithError("get failed");
}
BENCHMARK(BM_GetOf1000)->Arg(998)->Arg(999)->Unit(benchmark::kMicrosecond);

// Replaces one record: lock, walk, append, flush, mark, flush, unlock.
void BM_Put(benchmark::State& state) {
    std::string k = Store::key(500);
    Store& s = store();
    for (auto _ : state)
        if (s.put(k, "value of a trace setting record", state.range(0) != 0) != 0)
            state.SkipWithError("put failed");
}
BENCHMARK(BM_Put)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The floor: open and pread the whole data file.
void BM_PreadWholeFile(benchmark::State& state) {
    std::string path = store().dataFile();
    std::vector<char> buf;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st;
        fstat(fd, &st);
        buf.resize(size_t(st.st_size));
        benchmark::DoNotOptimize(pread(fd, buf.data(), buf.size(), 0));
        close(fd);
    }
    state.counters["bytes"] = double(buf.size());
}
BENCHMARK(BM_PreadWholeFile)->Unit(benchmark::kMicrosecond);

}  // namespace
