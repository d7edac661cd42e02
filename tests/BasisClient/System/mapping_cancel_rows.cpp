// A mapped file in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): the mapping of a file, cancelled at
// every cancellation point it reaches.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BasisClient/System/MemoryMapping.hpp"
#include "support/cancel_calls.h"
#include "support/environment.h"

namespace mapping_cancel_rows {
namespace {

const veldra_test::TempDir s_dir("mapping-cancel");

const char kText[] = "the mapped file's bytes";

std::string s_seen;

const veldra_test::CancelPathRow s_map{{
    "MemoryMappingOpen",
    [] {
      std::ofstream(s_dir.file("mapped"), std::ios::binary | std::ios::trunc) << kText;
      s_seen.clear();
    },
    [] {
      const System::MemoryMappingHandle mapping =
          System::MemoryMapping::open(duz::allocator::global_allocator(), s_dir.file("mapped").c_str(), size_t(-1),
                                      0, System::MemoryMapping::FLAG_READ_ONLY);
      s_seen.assign(static_cast<const char*>(mapping->getAddress()), mapping->getSize());
    },
    [] { EXPECT_EQ(s_seen, kText); },
}};

}  // namespace
}  // namespace mapping_cancel_rows
