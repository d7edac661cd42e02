// Helpers of the protocol tests: golden files, a trace stream into a
// std::string, and packet buffers that start out full of stale bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "duz/ostream"
#include "duz/streambuf"

namespace protocol_test {

inline std::string goldenPath(const std::string& name) { return std::string(PROTOCOL_GOLDEN_DIR) + "/" + name; }

// The whole file; an empty result fails the calling test.
inline std::vector<uint8_t> readGolden(const std::string& name) {
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << "missing golden file " << goldenPath(name);
  return bytes;
}

inline std::string readGoldenText(const std::string& name) {
  std::vector<uint8_t> bytes = readGolden(name);
  return std::string(bytes.begin(), bytes.end());
}

// The packets of golden/manifest.txt.
struct GoldenEntry {
  std::string name, direction, order;
  int limit;
};
inline std::vector<GoldenEntry> goldenManifest() {
  std::istringstream in(readGoldenText("manifest.txt"));
  std::vector<GoldenEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenEntry e;
    fields >> e.name >> e.direction >> e.order >> e.limit;
    entries.push_back(e);
  }
  return entries;
}

// A stream buffer that appends everything to a std::string.
class StringSink : public duz::basic_streambuf<char> {
 public:
  std::string text;

 protected:
  duz::streamsize xsputn(const char* s, duz::streamsize n) override {
    text.append(s, size_t(n));
    return n;
  }
  int_type overflow(int_type c) override {
    text.push_back(char(c));
    return c;
  }
};

// A duz output stream over a StringSink.
class TraceText {
 public:
  TraceText() : stream_(&sink_) {}
  duz::ostream& stream() { return stream_; }
  const std::string& text() const { return sink_.text; }

 private:
  StringSink sink_;
  duz::ostream stream_;
};

// First differing byte, for messages.
inline std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t n = got.size() < want.size() ? got.size() : want.size();
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      std::ostringstream s;
      s << "first difference at byte " << i << ": got 0x" << std::hex << int(got[i]) << ", want 0x" << int(want[i]);
      return s.str();
    }
  }
  if (got.size() != want.size())
    return "sizes differ: " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  return "equal";
}

// A part of golden/parts/ (written by result_parts.py): its data and the
// facts beside it ("key value ...").
struct GoldenPart {
  std::vector<uint8_t> data;
  std::map<std::string, std::vector<int64_t>> facts;
  // The value at index of key; fails the calling test when absent.
  int64_t fact(const std::string& key, size_t index = 0) const {
    auto found = facts.find(key);
    if (found == facts.end() || index >= found->second.size()) {
      ADD_FAILURE() << "no fact " << key << "[" << index << "]";
      return 0;
    }
    return found->second[index];
  }
  const std::vector<int64_t>& list(const std::string& key) const {
    static const std::vector<int64_t> none;
    auto found = facts.find(key);
    return found == facts.end() ? none : found->second;
  }
};

inline GoldenPart goldenPart(const std::string& name) {
  GoldenPart part;
  part.data = readGolden("parts/" + name + ".bin");
  std::istringstream in(readGoldenText("parts/" + name + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    int64_t v;
    std::vector<int64_t>& values = part.facts[key];
    while (fields >> v) values.push_back(v);
  }
  EXPECT_EQ(part.fact("length"), int64_t(part.data.size())) << name;
  return part;
}

// The bytes a packet puts on the wire: the header and the variable part.
inline std::vector<uint8_t> wireBytes(const Communication::Protocol::Packet& packet) {
  const uint8_t* p = packet.getBuffer();
  return std::vector<uint8_t>(p, p + 32 + packet.getVarpartLength());
}

}  // namespace protocol_test
