// The wire protocol: writing a request segment of 8 parts against a memcpy
// of the same bytes, walking and finding parts in a reply of 1000 parts,
// and the packet trace's hex dump of 64 MiB against xxd -g1 on the same
// bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "api/Communication/Protocol/TracePacket.hpp"
#include "duz/streambuf"

extern char** environ;

namespace {

using namespace Communication::Protocol;

constexpr int kParts = 8;

size_t packetSize(size_t dataSize) { return 32 + 24 + kParts * (16 + ((dataSize + 7) & ~size_t(7))); }

std::vector<unsigned char> payload(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)(i * 31 + 7);
  return v;
}

// One request segment of 8 parts of the given data size, from an empty
// packet.
void BM_WriteSegment(benchmark::State& s) {
  const size_t size = size_t(s.range(0));
  std::vector<unsigned char> data = payload(size);
  std::vector<unsigned char> buffer(packetSize(size));
  for (auto _ : s) {
    RequestPacket packet(buffer.data(), buffer.size());
    RequestSegment segment = packet.addSegment(MessageType_Execute);
    for (int i = 0; i < kParts; ++i) {
      Part part = segment.AddPart(PartKind_Parameters);
      part.AddArgument(data.data(), uint32_t(size));
      segment.ClosePart(part);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(packetSize(size)));
}

// The floor: the same packet's bytes copied into the buffer.
void BM_MemcpySegment(benchmark::State& s) {
  const size_t size = size_t(s.range(0));
  std::vector<unsigned char> image = payload(packetSize(size));
  std::vector<unsigned char> buffer(image.size());
  for (auto _ : s) {
    std::memcpy(buffer.data(), image.data(), image.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(image.size()));
}

// The same payloads copied each to where the packet holds it (8 bytes past
// a 16-byte boundary, after the 72 bytes of packet, segment and part
// headers), without the headers: the floor of any writer of this layout.
void BM_MemcpyInPlace(benchmark::State& s) {
  const size_t size = size_t(s.range(0));
  const size_t padded = (size + 7) & ~size_t(7);
  std::vector<unsigned char> data = payload(size);
  std::vector<unsigned char> buffer(packetSize(size));
  for (auto _ : s) {
    for (int i = 0; i < kParts; ++i) std::memcpy(buffer.data() + 72 + i * (16 + padded), data.data(), size);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(packetSize(size)));
}

BENCHMARK(BM_WriteSegment)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_MemcpySegment)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_MemcpyInPlace)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

// A received reply of one segment with 1000 parts of 8 bytes, of 10 kinds.
struct Reply {
  std::vector<unsigned char> bytes;
  ReplyPacket packet;
  ReplySegment segment;
  Reply() : bytes(32 + 24 + 1000 * 24) {
    ReplyPacket writer(bytes.data(), bytes.size());
    writer.reset(bytes.size());
    ReplySegment s = writer.addSegment(false);
    const PartKindEnum kinds[] = {PartKind_ResultSet,      PartKind_RowsAffected,  PartKind_StatementID,
                                  PartKind_ResultSetID,    PartKind_TableLocation, PartKind_OutputParameters,
                                  PartKind_WriteLOBReply,  PartKind_FindLOBReply,  PartKind_ReadLOBReply,
                                  PartKind_ResultSetOption};
    for (int i = 0; i < 1000; ++i) {
      Part part = s.AddPart(kinds[i % 10]);
      part.AddArgument("12345678", 8);
      s.ClosePart(part);
    }
    packet = ReplyPacket(bytes.data(), bytes.size());
    if (!packet.validate(32 + packet.getVarpartLength())) std::abort();
    segment = packet.GetFirstSegment();
  }
};

void BM_WalkParts1000(benchmark::State& s) {
  Reply reply;
  for (auto _ : s) {
    uint64_t bytes = 0;
    for (const Part& part : reply.segment) bytes += part.getLength();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_FindParts1000(benchmark::State& s) {
  Reply reply;
  const PartKindEnum kinds[] = {PartKind_Error, PartKind_TransactionFlags, PartKind_StatementContext,
                                PartKind_RowsAffected, PartKind_ReadLOBReply};
  Part parts[5];
  for (auto _ : s) {
    int found = reply.segment.FindParts(5, kinds, parts);
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_WalkParts1000);
BENCHMARK(BM_FindParts1000);

constexpr size_t kDump = 64u << 20;

// Counts what it is given and keeps nothing.
class Discard : public duz::basic_streambuf<char> {
 public:
  uint64_t count = 0;

 protected:
  duz::streamsize xsputn(const char*, duz::streamsize n) override {
    count += uint64_t(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
};

void BM_HexDump64MiB(benchmark::State& s) {
  std::vector<unsigned char> data = payload(kDump);
  for (auto _ : s) {
    Discard sink;
    duz::ostream os(&sink);
    os << _tracebuffer(data.data(), data.size(), 8);
    benchmark::DoNotOptimize(sink.count);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kDump));
}

// xxd -g1 over the same bytes from a file, its text to /dev/null.
void BM_Xxd64MiB(benchmark::State& s) {
  std::vector<unsigned char> data = payload(kDump);
  char path[] = "/tmp/protocol_bench_XXXXXX";
  int fd = mkstemp(path);
  const bool written = fd >= 0 && write(fd, data.data(), data.size()) == ssize_t(data.size());
  if (fd >= 0) close(fd);
  if (!written) {
    if (fd >= 0) unlink(path);
    s.SkipWithError("cannot write the xxd input");
    return;
  }
  for (auto _ : s) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char xxd[] = "xxd", g1[] = "-g1";
    char* argv[] = {xxd, g1, path, nullptr};
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "xxd", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      s.SkipWithError("xxd failed");
    posix_spawn_file_actions_destroy(&actions);
  }
  unlink(path);
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kDump));
}

BENCHMARK(BM_HexDump64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xxd64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
