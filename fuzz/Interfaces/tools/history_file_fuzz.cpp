// Reads arbitrary bytes as the console's history file "odbc.his": SHOW
// HISTORY over them, then a new entry recorded, then the file prepared as
// the console does before it records. Oracles from a plain model of the
// format (100 lines of 120 bytes): SHOW HISTORY prints exactly the lines
// not marked as placeholders, whole, in time stamp order, or says the
// history is empty when the file is shorter; an entry replaces exactly the
// line with the oldest time stamp and leaves every other byte alone, and a
// file of another size than 12000 bytes takes no entry and stays as it was;
// a prepared file is 12000 bytes, unchanged when it had that size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/tools/ConsoleHistory.hpp"
#include "profile_fuzz_home.h"

using fuzzcheck::require;
using VELDRA::ConsoleHistory;

namespace {

const size_t kLine = 120, kLines = 100, kSize = kLine * kLines;

std::string expectedShow(const std::string& bytes) {
  if (bytes.size() < kSize) return "Command history is empty.\n";
  std::vector<std::string> lines;
  for (size_t i = 0; i < kLines; ++i) lines.push_back(bytes.substr(i * kLine, kLine));
  // Ordered by time stamp; lines of equal stamps may come in any order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return a.compare(0, 26, b, 0, 26) < 0; });
  std::string shown;
  for (const std::string& l : lines)
    if (l[27] != '-') shown += l;
  if (shown.empty()) return "Command history is empty.\n\n";
  return "DATE                       USER                PROCESS     COMMAND\n" + std::string(kLine, '-') + "\n" +
         shown + "\n";
}

// The same lines as a multiset: equal stamps leave their order open.
std::vector<std::string> sortedLines(const std::string& shown) {
  std::vector<std::string> v;
  for (size_t i = 0; i < shown.size(); i += kLine) v.push_back(shown.substr(i, kLine));
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * kSize) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzzprofile::file("odbc.his");
  fuzzprofile::writeFile(path, bytes);

  const fuzzprofile::Run show = fuzzprofile::console({"show", "history"});
  const std::string want = expectedShow(bytes);
  if (bytes.size() < kSize) {
    require(show.rc == VELDRA_NOT_OK && show.out == want, "a short file shows an empty history");
  } else {
    require(show.rc == VELDRA_OK, "SHOW HISTORY succeeds over a whole file");
    require(show.out.size() == want.size(), "SHOW HISTORY shows the lines of the model");
    const size_t head = want.compare(0, 4, "DATE") == 0 ? want.find('\n', want.find('\n') + 1) + 1 : 0;
    require(show.out.compare(0, head, want, 0, head) == 0, "SHOW HISTORY header");
    for (size_t at = head + kLine; at + kLine < show.out.size(); at += kLine)
      require(show.out.compare(at - kLine, 26, show.out, at, 26) <= 0, "SHOW HISTORY in time stamp order");
    require(sortedLines(show.out.substr(head, show.out.size() - head - 1)) ==
                sortedLines(want.substr(head, want.size() - head - 1)),
            "SHOW HISTORY shows each line whole");
  }
  require(fuzzprofile::readFile(path) == bytes, "showing changes nothing");

  // A new entry over the oldest line.
  ConsoleHistory history;
  history.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_READ);
  const bool recorded = history.logAction("2030-01-01 00:00:00.000000", 4711, "fuzzer", "TRACE SQL ON");
  const std::string after = fuzzprofile::readFile(path);
  if (bytes.size() != kSize) {
    require(!recorded && after == bytes, "a file of another size takes no entry");
  } else {
    require(recorded, "a whole file takes the entry");
    std::string minimum(27, 'X');
    size_t chosen = 0;
    for (size_t at = 0; at < kSize; at += kLine)
      if (bytes.compare(at, 27, minimum) < 0) {
        minimum = bytes.substr(at, 27);
        chosen = at;
      }
    std::string model = bytes;
    if (model.size() < chosen + kLine) model.resize(chosen + kLine);
    char line[kLine + 1];
    std::snprintf(line, sizeof line, "%-26s %20s %10s %-60s", "2030-01-01 00:00:00.000000", "fuzzer", "4711",
                  "TRACE SQL ON");
    line[kLine - 1] = '\n';
    model.replace(chosen, kLine, line, kLine);
    require(after == model, "the entry replaces the oldest line only");
  }

  // Prepared for recording: a file of another size is made new.
  const std::string before = fuzzprofile::readFile(path);
  ConsoleHistory again;
  again.prepare("odbc", nullptr, nullptr, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
  const std::string prepared = fuzzprofile::readFile(path);
  require(prepared.size() == kSize, "a prepared history has 12000 bytes");
  if (before.size() == kSize) {
    require(prepared == before, "a whole history stays as it was");
  } else {
    for (size_t at = 0; at < kSize; at += kLine)
      require(prepared.compare(at, kLine, ConsoleHistory::PLACEHOLDER_LINE) == 0, "a new history is placeholders");
  }
  return 0;
}
