// The data-source files in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a load that reads two files, and a
// host's load, change and store of one data source. The files lie in the
// program's home ($HOME/.odbc.ini) and its folder (ODBCINI, the system
// file's test seam).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Interfaces/ODBC/impl/DSN.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "support/cancel_calls.h"
#include "support/run_program.h"

namespace dsn_cancel_rows {
namespace {

typedef std::vector<std::pair<std::string, std::string>> Props;

std::string home() { return getenv("HOME"); }
std::string userFile() { return home() + "/.odbc.ini"; }
std::string customFile() { return home() + "/custom.ini"; }
std::string systemFile() { return home() + "/system.ini"; }

// The user file: the data source between two others. The custom file,
// read first, holds another data source alone.
const char kUserText[] = "[before]\nHost=b\n[cancelled]\nHost=h\nPort=30015\n[after]\nHost=a\n";
const char kCustomText[] = "[other]\nHost=o\n";
const char kStoredText[] = "[before]\nHost=b\n[cancelled]\nHost=h\nPort=30044\n[after]\nHost=a\n";

void spit(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs(text, f);
  fclose(f);
}

// Both files afresh; the system file's name leads nowhere.
void prepareFiles() {
  spit(userFile(), kUserText);
  spit(customFile(), kCustomText);
  setenv("ODBCINI", customFile().c_str(), 1);
  static std::string system;
  system = systemFile();
  ODBC::DSN::testing::setSystemFileName(system.c_str());
}

struct Result {
  bool loaded = false;
  bool stored = false;
  int location = 0;
  Props props;
};

Result& result() {
  static Result r;
  return r;
}

void load(ODBC::DSN& dsn) {
  Result& r = result();
  r.loaded = dsn.load();
  r.location = dsn.getConfigurationLocation();
  r.props.clear();
  for (auto p = dsn.propertiesBegin(); p != dsn.propertiesEnd(); ++p) r.props.emplace_back(p->first.c_str(), p->second.c_str());
}

const veldra_test::CancelPathRow s_load{{
    "OdbcDsnLoad",
    [] {
      prepareFiles();
      result() = Result();
    },
    [] {
      ODBC::DSN dsn(duz::string("cancelled", VELDRA::clientlib_allocator()), VELDRA::clientlib_allocator());
      load(dsn);
    },
    [] {
      EXPECT_TRUE(result().loaded);
      EXPECT_EQ(result().location, ODBC::DSN::LOCATION_USER_CONFIG);
      EXPECT_EQ(result().props, (Props{{"Host", "h"}, {"Port", "30015"}}));
    },
}};

// A host that loads, changes and stores a data source.
const veldra_test::CancelPathRow s_loadChangeStore{{
    "OdbcDsnLoadChangeStore",
    [] {
      prepareFiles();
      result() = Result();
    },
    [] {
      ODBC::DSN dsn(duz::string("cancelled", VELDRA::clientlib_allocator()), VELDRA::clientlib_allocator());
      load(dsn);
      dsn.setProperty("Port", "30044");
      result().stored = dsn.store();
    },
    [] {
      EXPECT_TRUE(result().loaded);
      EXPECT_TRUE(result().stored);
      EXPECT_EQ(veldra_test::readFile(userFile()), kStoredText);
      EXPECT_NE(access((userFile() + ".store").c_str(), F_OK), 0) << "the temporary file is left";
    },
}};

}  // namespace
}  // namespace dsn_cancel_rows
