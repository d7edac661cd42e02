// The table stream translator's trace of a field of read data, over any
// bytes from the field's start to the end of the part it lies in (the
// input, in a heap block of exactly its size: ASan sees any read beyond).
// Oracle: a model of the length prefix (b + 1 up to 245; 246: 3 + a
// little-endian 16-bit length; 247: 5 + a 32-bit one, wrapping; above: 1)
// gives the line and the bytes the dump must show, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Interfaces/VELDRA/impl/MERUStreamTranslator.hpp"
#include "duz/exception"
#include "duz/sstream"
#include "support/check.h"

using fuzzcheck::require;

namespace {

// The field's length by the model; false when its length bytes are not
// all there.
bool modelLength(const std::uint8_t* d, std::size_t n, std::uint32_t& length) {
  if (n == 0) return false;
  const std::uint8_t b = d[0];
  if (b <= 245) {
    length = b + 1u;
  } else if (b == 246) {
    if (n < 3) return false;
    length = 3u + (d[1] | d[2] << 8);
  } else if (b == 247) {
    if (n < 5) return false;
    length =
        5u + (std::uint32_t(d[1]) | std::uint32_t(d[2]) << 8 | std::uint32_t(d[3]) << 16 | std::uint32_t(d[4]) << 24);
  } else {
    length = 1;
  }
  return true;
}

// The bytes the dump lines show: 16 hex pairs from column 8 of each
// 81-character line.
std::string dumpedBytes(const std::string& dump) {
  require(dump.size() % 81 == 0, "whole dump lines");
  std::string bytes;
  for (std::size_t line = 0; line < dump.size(); line += 81) {
    require(dump[line + 7] == '|' && dump[line + 55] == '|' && dump[line + 80] == '\n', "dump columns");
    for (std::size_t j = 0; j < 16; ++j) {
      const std::string pair = dump.substr(line + 8 + 3 * j, 2);
      if (pair == "  ") break;
      bytes.push_back(char(std::stoi(pair, nullptr, 16)));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  fuzzcheck::Block field(data, size);
  duz::ostringstream out(duz::exception::default_allocator());
  VELDRA::Conversion::MERUStreamTranslator::writeSourceData(out, field.get(), size);
  // The text has no NUL: the dump shows other bytes than 32 to 127 as ".".
  const std::string text(out.c_str());

  std::uint32_t length = 0;
  std::string line;
  std::size_t dumped;
  char buffer[96];
  if (!modelLength(data, size, length)) {
    std::snprintf(buffer, sizeof buffer, "SOURCE DATA: (CUT TO THE PART: %zu BYTES, LENGTH NOT IN THE PART)\n", size);
    line = buffer;
    dumped = size;
  } else if (length == 0) {
    line = "SOURCE DATA: ***EMPTY***\n";
    dumped = 0;
  } else if (length > size) {
    std::snprintf(buffer, sizeof buffer, "SOURCE DATA: (CUT TO THE PART: %zu OF %u BYTES)\n", size, unsigned(length));
    line = buffer;
    dumped = size;
  } else {
    line = "SOURCE DATA: \n";
    dumped = length;
  }
  require(text.compare(0, line.size(), line) == 0, "the SOURCE DATA line");
  require(dumpedBytes(text.substr(line.size())) == std::string(reinterpret_cast<const char*>(data), dumped),
          "the dump shows the field's bytes inside the part");
  return 0;
}
