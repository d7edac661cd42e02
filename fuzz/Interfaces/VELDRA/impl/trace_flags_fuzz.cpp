// Reads arbitrary text as a trace flag string and with strtosize.
// strtosize gets the text in a heap block of exactly the length it is told,
// terminated or not, and must agree with a model over glibc's strtol on a
// terminated copy of what it may examine. A flag string must give the
// fields of a plain model of the format (tokens split at ':', a later token
// winning), and what toString writes reads back to the same fields (but a
// stop on error with code 0, which the format cannot hold) and the same
// text.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Interfaces/VELDRA/impl/TraceFlags.hpp"
#include "support/check.h"

using fuzzcheck::require;
using VELDRA::TraceFlags;

namespace {

int32_t clamp(long long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The size as the format defines it, over at most len characters.
int32_t modelSize(const char* text, int len) {
  const std::string t(text, len > 0 ? strnlen(text, std::size_t(len)) : 0);
  char* stop = nullptr;
  const int32_t number = clamp(std::strtoll(t.c_str(), &stop, 0));
  std::size_t i = std::size_t(stop - t.c_str());
  while (i < t.size() && blank(t[i])) ++i;
  if (i == t.size()) return number;
  int shift;
  switch (t[i]) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: return -1;
  }
  ++i;
  if (i < t.size() && (t[i] == 'b' || t[i] == 'B')) ++i;
  while (i < t.size() && blank(t[i])) ++i;
  return i == t.size() ? int32_t(uint32_t(number) << shift) : -1;
}

int32_t decimal(const std::string& s) { return clamp(std::strtoll(s.c_str(), nullptr, 10)); }

// The fields of a flag string, token by token.
struct Model {
  bool call = false, api = false, debug = false, packet = false, sql = false, distribution = false;
  bool timestamp = false, stop = false, compressed = false;
  int32_t profile = 0, packetsize = 1000, filesize = -1, errorcode = 0, errorcount = 0;

  explicit Model(const char* flags) {
    const std::string text(flags, strnlen(flags, TraceFlags::MAX_PARSED_LENGTH));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t colon = text.find(':', start);
      std::size_t end = colon == std::string::npos ? text.size() : colon;
      token(text, start, end);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  void token(const std::string& text, std::size_t at, std::size_t end) {
    const std::string arg = text.substr(at + 1, end > at ? end - at - 1 : 0);
    // The numbers see the rest of the text, which the token's end cuts.
    const int rest = int(text.size() - at - 1);
    switch (text[at]) {
      case 'c': call = true; break;
      case 'A': api = true; break;
      case 'd': debug = true; break;
      case 'D': distribution = true; break;
      case 'a': sql = true; break;
      case 'T': timestamp = true; break;
      case 'z': compressed = true; break;
      case 'G':
        if (!arg.empty()) {
          int32_t v = modelSize(arg.c_str(), rest);
          profile = v == 1 || v == 2 ? v : 0;
        }
        break;
      case 'p':
        if (!arg.empty()) {
          int32_t v = modelSize(arg.c_str(), rest);
          packetsize = v > 0 ? v : 1000;
        }
        packet = true;
        break;
      case 's':
        if (!arg.empty()) {
          int32_t v = modelSize(arg.c_str(), rest);
          filesize = v == -1 || v > 8191 ? v : 8192;
        }
        break;
      case 'e': {
        std::size_t slash = arg.find('/');
        errorcode = decimal(arg.substr(0, slash));
        if (errorcode != 0) {
          stop = true;
          if (slash != std::string::npos) {
            int32_t count = decimal(arg.substr(slash + 1));
            errorcount = count < 0 ? 0 : count;
          }
        }
        break;
      }
      default: break;
    }
  }
};

void requireFields(const TraceFlags& f, const Model& m) {
  require(f.m_call == m.call && f.m_api == m.api && f.m_debug == m.debug && f.m_packet == m.packet &&
              f.m_sql == m.sql && f.m_distribution == m.distribution && f.m_timestamp == m.timestamp &&
              f.m_compressed == m.compressed,
          "switches as the model reads them");
  require(f.m_profile == m.profile && f.m_packetsize == m.packetsize && f.m_filesize == m.filesize,
          "numbers as the model reads them");
  require(f.m_stop_on_error == m.stop && f.m_errorcode == m.errorcode && f.m_errorcount == m.errorcount,
          "stop on error as the model reads it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  // strtosize over exactly the bytes it is told about.
  {
    fuzzcheck::Block text(data + 1, size - 1);
    const int len = int(size - 1);
    require(VELDRA::strtosize(text.chars(), len) == modelSize(text.chars(), len), "strtosize as the model");
    // A shorter length given by the first byte over the same bytes.
    const int shorter = len == 0 ? 0 : data[0] % (len + 1);
    require(VELDRA::strtosize(text.chars(), shorter) == modelSize(text.chars(), shorter),
            "strtosize over a shorter length as the model");
  }

  const std::string flags(reinterpret_cast<const char*>(data), size);
  fuzzcheck::Block text(flags.c_str(), size + 1);
  const TraceFlags f(text.chars());
  requireFields(f, Model(text.chars()));

  const duz::string written = f.toString();
  const TraceFlags back(written.c_str());
  require(back.m_call == f.m_call && back.m_api == f.m_api && back.m_debug == f.m_debug &&
              back.m_packet == f.m_packet && back.m_sql == f.m_sql && back.m_distribution == f.m_distribution &&
              back.m_timestamp == f.m_timestamp && back.m_compressed == f.m_compressed &&
              back.m_profile == f.m_profile,
          "switches read back");
  // A stop with code 0 (a later "e0" after a code) is written as "e0",
  // which reads as no stop: the format cannot hold it.
  if (f.m_errorcode != 0) require(back.m_stop_on_error == f.m_stop_on_error, "stop on error read back");
  if (f.m_packet) require(back.m_packetsize == f.m_packetsize, "packet size read back");
  if (f.m_filesize > 0) require(back.m_filesize == f.m_filesize, "file size read back");
  if (f.m_stop_on_error && f.m_errorcode != 0)
    require(back.m_errorcode == f.m_errorcode && back.m_errorcount == f.m_errorcount, "stop on error read back");
  const duz::string rewritten = back.toString();
  if (!(f.m_stop_on_error && f.m_errorcode == 0)) require(rewritten == written, "the written text is written again alike");
  require(TraceFlags(rewritten.c_str()).toString() == rewritten, "a text written twice stays");
  return 0;
}
