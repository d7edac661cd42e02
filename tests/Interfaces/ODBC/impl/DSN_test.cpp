// ODBC data-source files: the section and property rules, the three files'
// names and order, and store's rewrite, which unixODBC's odbcinst reads
// back. Files live in a temporary folder named through ODBCINI, HOME and
// the system file's test seam; "/etc/odbc.ini" and the real home are never
// touched.
#include "Interfaces/ODBC/impl/DSN.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/tools/Configuration.hpp"
#include "duz/sstream"
#include "support/cancel_at.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"
#include "support/run_program.h"
#include "support/skip.h"
#include "support/strace_steps.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Props;

duz::allocator& alloc() { return VELDRA::clientlib_allocator(); }

Props propsOf(const ODBC::DSN& d) {
  Props p;
  for (auto i = d.propertiesBegin(); i != d.propertiesEnd(); ++i) p.emplace_back(i->first.c_str(), i->second.c_str());
  return p;
}

std::string slurp(const std::string& path) { return veldra_test::readFile(path); }

void spit(const std::string& path, const std::string& text, mode_t mode = 0644) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  chmod(path.c_str(), mode);
}

// The names in dir but "." and "..".
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Every test gets its own folder and its own ODBCINI, HOME and system file.
class DsnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    home_ = tmp_.file("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    custom_ = tmp_.file("custom.ini");
    system_ = tmp_.file("system.ini");
    env_.set("ODBCINI", custom_.c_str());
    env_.set("HOME", home_.c_str());
    ODBC::DSN::testing::setSystemFileName(system_.c_str());
  }
  void TearDown() override {
    ODBC::DSN::testing::setSystemFileName(nullptr);
    ODBC::DSN::testing::setStepHook(nullptr);
  }
  std::string userFile() const { return home_ + "/.odbc.ini"; }
  // Stores name with props into custom_.
  bool store(const char* name, const Props& props) {
    ODBC::DSN d(duz::string(name, alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
    for (auto& p : props) d.setProperty(p.first.c_str(), p.second.c_str());
    return d.store();
  }
  // What odbcinst lists: the data sources, or one data source's lines.
  std::string odbcinst(const std::vector<std::string>& args) {
    veldra_test::TempDir scratch;
    veldra_test::ProgramResult r =
        veldra_test::runProgram("/usr/bin/odbcinst", args, scratch.path(), home_,
                                {"ODBCINI=" + custom_, "ODBCSYSINI=" + tmp_.path(), "ODBCINSTINI=odbcinst.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  veldra_test::TempDir tmp_;
  veldra_test::EnvScope env_;
  std::string home_, custom_, system_;
};

// ---- section and property rules -------------------------------------------------------

TEST(DsnParse, SectionAndPropertyRules) {
  struct Case {
    const char* what;
    const char* name;
    const char* text;
    bool found;
    Props props;
  } cases[] = {
      {"plain",
       "MyDSN",
       "x=1\n[Other]\nA=0\n[MyDSN]\nHost=h\nPort = 30015\n[Next]\nHost=n\n",
       true,
       {{"Host", "h"}, {"Port", "30015"}}},
      {"case counts in names", "MyDSN", "[mydsn]\nHost=h\n", false, {}},
      {"blanks around and inside the brackets", "mydsn", "  [  mydsn  ]  \r\nHost=h\r\n", true, {{"Host", "h"}}},
      {"text after the bracket", "mydsn", "[mydsn] ;old\nHost=h\n", false, {}},
      {"value with '=' and blanks", "d", "[d ]\nHost = a=b  \n", true, {{"Host", "a=b"}}},
      {"comments and lines without '='", "dd", "[dd]\n;Host=x\nHost\n\n#Port=1\n", true, {{"#Port", "1"}}},
      {"';' after a blank is a key", "dd", "[dd]\n ;Host=x\n", true, {{";Host", "x"}}},
      {"repeated key keeps first spelling", "dd", "[dd]\nHost=1\nHOST=2\n", true, {{"Host", "2"}}},
      // The empty key sorts after letters and digits (the terminator folds high).
      {"empty key, empty value", "dd", "[dd]\n=v\nk=\n", true, {{"k", ""}, {"", "v"}}},
      {"one-character brackets are ordinary lines", "dd", "[dd]\nA=1\n[x]\nB=2\n", true, {{"A", "1"}, {"B", "2"}}},
      {"one-character name needs a blank", "x", "[x]\nA=1\n[ x]\nB=2\n", true, {{"B", "2"}}},
      {"blank header ends the section", "dd", "[dd]\nA=1\n[   ]\nB=2\n", true, {{"A", "1"}}},
      {"last line without line feed", "dd", "[dd]\nA=1", true, {{"A", "1"}}},
      {"section at the end, empty", "dd", "[dd]", true, {}},
      {"no header", "dd", "A=1\n", false, {}},
      {"later header of the same name ends it", "dd", "[dd]\nA=1\n[dd]\nB=2\n", true, {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    ODBC::DSN d(duz::string(c.name, alloc()), alloc());
    duz::stringstream in(duz::string(c.text, alloc()), alloc());
    EXPECT_EQ(d.parse(in), c.found) << c.what;
    EXPECT_EQ(propsOf(d), c.props) << c.what;
  }
}

TEST(DsnProperties, CaseInsensitiveKeysAndOrder) {
  ODBC::DSN d(duz::string("d", alloc()), alloc());
  d.setProperty("Host", "a");
  d.setProperty("HOST", "b");
  EXPECT_EQ(propsOf(d), (Props{{"HOST", "b"}}));
  EXPECT_STREQ(d.getProperty("host"), "b");
  EXPECT_STREQ(d.getProperty(L"hOsT"), "b");
  EXPECT_EQ(d.getProperty("port"), nullptr);
  d.setProperty(L"b", L"1");
  d.setProperty("A", "2");
  d.setProperty("_c", "3");
  d.setProperty("9z", "4");
  // Wide characters are narrowed to their low 8 bits.
  d.setProperty(
      L"\x141"
      L"x",
      L"v");
  EXPECT_STREQ(d.getProperty("Ax"), "v");
  d.removeProperty("ax");
  d.removeProperty(L"HOST");
  d.removeProperty("absent");
  EXPECT_EQ(propsOf(d), (Props{{"_c", "3"}, {"A", "2"}, {"b", "1"}, {"9z", "4"}}));
  EXPECT_EQ(d.getNumberOfProperties(), 4u);
  d.setConfigurationLocation(ODBC::DSN::LOCATION_USER_CONFIG);
  d.clear();
  EXPECT_EQ(d.getNumberOfProperties(), 0u);
  EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_UNDEFINED);
}

// ---- which file -----------------------------------------------------------------------

TEST_F(DsnFiles, FirstFileHoldingTheSectionWins) {
  spit(custom_, "[other]\nA=1\n");
  spit(userFile(), "[dsn]\nHost=user\n");
  spit(system_, "[dsn]\nHost=system\nOnlySystem=1\n");
  ODBC::DSN d(duz::string("dsn", alloc()), alloc());
  ASSERT_TRUE(d.load());
  EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_USER_CONFIG);
  EXPECT_EQ(propsOf(d), (Props{{"Host", "user"}}));
  spit(custom_, "[dsn]\nHost=custom\n");
  ASSERT_TRUE(d.load());
  EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_CUSTOM_CONFIG);
  EXPECT_EQ(propsOf(d), (Props{{"Host", "custom"}}));
  // ODBCINI unset: the custom file is skipped; set but empty: it cannot be
  // opened, and the next file counts.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    veldra_test::EnvScope scope;
    scope.set("ODBCINI", value);
    ASSERT_TRUE(d.load());
    EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_USER_CONFIG);
  }
  // HOME with a final '/' names the same file; unset or empty names none.
  {
    veldra_test::EnvScope scope;
    scope.unset("ODBCINI");
    scope.set("HOME", (home_ + "/").c_str());
    ASSERT_TRUE(d.load());
    EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_USER_CONFIG);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
      scope.set("HOME", value);
      ASSERT_TRUE(d.load());
      EXPECT_EQ(d.getConfigurationLocation(), ODBC::DSN::LOCATION_SYSTEM_CONFIG);
      EXPECT_STREQ(d.getProperty("OnlySystem"), "1");
    }
  }
  ODBC::DSN missing(duz::string("missing", alloc()), alloc());
  EXPECT_FALSE(missing.load());
  EXPECT_EQ(missing.getConfigurationLocation(), ODBC::DSN::LOCATION_UNDEFINED);
  EXPECT_FALSE(missing.store());  // no location, nothing written
}

TEST_F(DsnFiles, StoreWritesTheUserFileWithOrWithoutSlash) {
  for (std::string home : {home_, home_ + "/"}) {
    veldra_test::EnvScope scope;
    scope.set("HOME", home.c_str());
    ODBC::DSN d(duz::string("usr", alloc()), ODBC::DSN::LOCATION_USER_CONFIG, alloc());
    d.setProperty("K", home.c_str());
    ASSERT_TRUE(d.store());
    EXPECT_EQ(slurp(userFile()), "[usr]\nK=" + home + "\n");
  }
}

// ---- store ----------------------------------------------------------------------------

TEST_F(DsnFiles, StoreRewriteTable) {
  const std::string P = "[dsn]\n_c=3\nA=2\nb=1\n9z=4\n";  // keys in Basis::strcasecmp order
  struct Case {
    const char* what;
    const char* before;  // null: no file
    std::string after;
  } cases[] = {
      {"new file", nullptr, P},
      {"appended", "A\nB", "A\nB\n" + P},
      {"replaced in the middle", "; top\n[xx]\nk=v\n[ dsn ]\n; old\nold=1\n\n[yy]\nz=1\n",
       "; top\n[xx]\nk=v\n" + P + "[yy]\nz=1\n"},
      {"last section replaced", "[xx]\nk=v\n[dsn]\nold=1\ntail\n", "[xx]\nk=v\n" + P},
      {"each header replaced, one right after a replaced section kept", "[dsn]\na=1\n[dsn]\nb=2\n[xx]\n[dsn]\nc=3\n",
       P + "[dsn]\nb=2\n[xx]\n" + P},
      {"one-character brackets go with the section", "[dsn]\nA=1\n[q]\nB=2\n[ee]\n", P + "[ee]\n"},
      {"other names differ in case", "[DSN]\nk=v\n", "[DSN]\nk=v\n" + P},
      {"CR LF lines kept as read", "[xx]\r\nk=v\r\n", "[xx]\r\nk=v\r\n" + P},
  };
  for (const Case& c : cases) {
    unlink(custom_.c_str());
    if (c.before != nullptr) spit(custom_, c.before);
    ASSERT_TRUE(store("dsn", {{"b", "1"}, {"A", "2"}, {"_c", "3"}, {"9z", "4"}})) << c.what;
    EXPECT_EQ(slurp(custom_), c.after) << c.what;
  }
  // A one-character name is written so that it reads back as a header.
  unlink(custom_.c_str());
  ASSERT_TRUE(store("d", {{"k", "v"}}));
  EXPECT_EQ(slurp(custom_), "[d ]\nk=v\n");
  ODBC::DSN d(duz::string("d", alloc()), alloc());
  ASSERT_TRUE(d.load());
  EXPECT_STREQ(d.getProperty("k"), "v");
}

TEST_F(DsnFiles, StoredFileReadsBackAndOdbcinstAgrees) {
  spit(custom_, "[Alpha]\nDriver=x\n");
  ASSERT_TRUE(store("Beta", {{"ServerNode", "host:30015"}, {"Description", "two words"}, {"Empty", ""}}));
  ASSERT_TRUE(store("Gamma", {{"K", "a=b"}}));
  ASSERT_TRUE(store("Alpha", {{"Driver", "y"}}));
  ODBC::DSN beta(duz::string("Beta", alloc()), alloc());
  ASSERT_TRUE(beta.load());
  EXPECT_EQ(propsOf(beta), (Props{{"Description", "two words"}, {"Empty", ""}, {"ServerNode", "host:30015"}}));

  EXPECT_EQ(odbcinst({"-q", "-s"}), "[Alpha]\n[Beta]\n[Gamma]\n");
  std::string beta_lines = odbcinst({"-q", "-s", "-n", "Beta"});
  EXPECT_NE(beta_lines.find("[Beta]"), std::string::npos) << beta_lines;
  EXPECT_NE(beta_lines.find("Description=two words"), std::string::npos) << beta_lines;
  EXPECT_NE(beta_lines.find("ServerNode=host:30015"), std::string::npos) << beta_lines;
  std::string gamma = odbcinst({"-q", "-s", "-n", "Gamma"});
  EXPECT_NE(gamma.find("K=a=b"), std::string::npos) << gamma;
  std::string alpha = odbcinst({"-q", "-s", "-n", "Alpha"});
  EXPECT_NE(alpha.find("Driver=y"), std::string::npos) << alpha;
}

TEST_F(DsnFiles, StoreKeepsModeAndProtectsNewPasswordFiles) {
  spit(custom_, "[x]\n", 0640);
  ASSERT_TRUE(store("d", {{"PWD", "secret"}}));
  struct stat st;
  ASSERT_EQ(stat(custom_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const char* key : {"PWD", "password", "Pwd"}) {
    unlink(custom_.c_str());
    ASSERT_TRUE(store("d", {{key, "secret"}}));
    ASSERT_EQ(stat(custom_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << key;
  }
  unlink(custom_.c_str());
  const mode_t old = umask(022);
  ASSERT_TRUE(store("d", {{"Host", "h"}}));
  umask(old);
  ASSERT_EQ(stat(custom_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// What would not read back as itself is refused, the file unchanged.
TEST_F(DsnFiles, StoreRefusesSectionsThatWouldNotReadBack) {
  spit(custom_, "[x]\nk=v\n");
  struct Case {
    const char* name;
    Props props;
  } cases[] = {
      {"", {}},
      {" d", {}},
      {"d\n[x]", {}},
      {"d", {{"a\nb", "v"}}},
      {"d", {{"k", "v\n[x]"}}},
      {"d", {{"a=b", "v"}}},
      {"d", {{";k", "v"}}},
      {"d", {{"[ab", "cd]"}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(store(c.name, c.props)) << c.name;
    EXPECT_EQ(slurp(custom_), "[x]\nk=v\n") << c.name;
  }
  // A location without a file name writes nothing.
  veldra_test::EnvScope scope;
  scope.unset("ODBCINI");
  EXPECT_FALSE(store("d", {{"k", "v"}}));
  scope.set("ODBCINI", "");
  EXPECT_FALSE(store("d", {{"k", "v"}}));
}

// A key or value with white space at either end reads back trimmed: " k"
// would come back as "k" (and with "k" beside it one value would be lost).
// Such a section is refused, the file unchanged.
TEST_F(DsnFiles, StoreRefusesWhiteSpaceAtTheEndsOfKeysAndValues) {
  spit(custom_, "[x]\nk=v\n");
  struct Case {
    const char* what;
    Props props;
  } cases[] = {
      {"value with a leading blank", {{"k", " v"}}},      {"value ending in a carriage return", {{"k", "v\r"}}},
      {"value ending in a tab", {{"k", "v\t"}}},          {"value of blanks alone", {{"k", "  "}}},
      {"value with a leading form feed", {{"k", "\fv"}}}, {"key with a leading blank", {{" k", "v"}}},
      {"key ending in a blank", {{"k ", "v"}}},           {"key ending in a vertical tab", {{"k\v", "v"}}},
      {"comment behind a tab", {{"\t;k", "v"}}},          {"two keys that read back as one", {{"k", "1"}, {" k", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(store("d", c.props)) << c.what;
    EXPECT_EQ(slurp(custom_), "[x]\nk=v\n") << c.what;
  }
}

// What store accepts reads back as itself: through load, and where
// unixODBC reads the line alike, through odbcinst (which takes a line
// beginning with '#' for a comment and with '[' for a header, and skips an
// empty key).
TEST_F(DsnFiles, AcceptedPropertiesReadBackAsThemselves) {
  struct Case {
    const char* key;
    const char* value;
    bool odbcinstAgrees;
  } cases[] = {
      {"Inner Blank", "two words", true},
      {"Tab", "a\tb", true},
      {"Equals", "= v=w", true},
      {"Semi;", ";v", true},
      {"Brackets", "[x]", true},
      {"[Open", "v", false},
      {"Empty", "", true},
      {"Utf8", "\xc3\xa4", true},
      {"#Hash", "1", false},
      {"", "empty key", false},
  };
  // The rows odbcinst reads alike first: a row it reads otherwise would
  // spoil its view of the whole file.
  for (const bool agrees : {true, false}) {
    Props props;
    for (const Case& c : cases)
      if (c.odbcinstAgrees == agrees) props.emplace_back(c.key, c.value);
    ASSERT_TRUE(store("Rt", props));
    ODBC::DSN d(duz::string("Rt", alloc()), alloc());
    ASSERT_TRUE(d.load());
    EXPECT_EQ(propsOf(d).size(), props.size());
    for (const auto& p : props) {
      const char* value = d.getProperty(p.first.c_str());
      ASSERT_NE(value, nullptr) << p.first;
      EXPECT_EQ(value, p.second) << p.first;
    }
    if (!agrees) continue;
    const std::string listed = odbcinst({"-q", "-s", "-n", "Rt"});
    for (const auto& p : props)
      EXPECT_NE(listed.find("\n" + p.first + "=" + p.second + "\n"), std::string::npos) << p.first << " in\n" << listed;
  }
}

// Through a symbolic link the target is rewritten and the link stays.
TEST_F(DsnFiles, StoreFollowsSymbolicLink) {
  const std::string target = tmp_.file("real.ini");
  spit(target, "[x]\n");
  ASSERT_EQ(symlink(target.c_str(), custom_.c_str()), 0);
  ASSERT_TRUE(store("dsn", {{"k", "v"}}));
  struct stat st;
  ASSERT_EQ(lstat(custom_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(target), "[x]\n[dsn]\nk=v\n");
}

// A new file that will hold a password is made private in the open that
// makes it: no mode beyond 0600 is asked for, in the open or by a chmod,
// before the first byte is written (a process that opened the file in a
// wider moment would keep reading it). The store runs as a child under
// strace.
VELDRA_CHILD_TEST(DsnChild, StoreAPasswordSection) {
  umask(022);
  ODBC::DSN d(duz::string("dsn", alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
  d.setProperty("PWD", "secret");
  EXPECT_TRUE(d.store());
}

TEST_F(DsnFiles, ANewPasswordFileIsMadePrivateInItsOpen) {
  VELDRA_REQUIRE(access("/usr/bin/strace", X_OK) == 0, "strace");
  const std::string log = tmp_.file("calls");
  const veldra_test::ProgramResult r = veldra_test::runChildTraced(
      "DsnChild.StoreAPasswordSection", {"-f", "-qq", "-o", log, "-e", std::string("trace=") + veldra_test::kModeCalls},
      {"ODBCINI=" + custom_});
  ASSERT_TRUE(veldra_test::childPassed(r)) << r.out << r.err;
  EXPECT_EQ(slurp(custom_), "[dsn]\nPWD=secret\n");
  struct stat st;
  ASSERT_EQ(stat(custom_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  int written = 0;
  for (const veldra_test::MadeFile& made : veldra_test::madeFiles(veldra_test::tracedCalls(slurp(log)))) {
    if (made.path != custom_ + ".store") continue;
    for (const unsigned mode : made.modes) EXPECT_EQ(mode & ~0600u, 0u) << "mode 0" << std::oct << mode;
    written += made.written;
  }
  EXPECT_EQ(written, 1) << slurp(log);
}

// ---- targets that are not regular files ------------------------------------------------

mode_t typeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A data-source file that is a FIFO, a directory or a link to either is no
// file to rewrite: store fails at once (a FIFO is never opened so that it
// waits for a writer) and leaves the node as it is, with nothing beside it.
// A link that leads nowhere is refused too: store never creates a file
// through a link.
TEST_F(DsnFiles, StoreRefusesTargetsThatAreNoRegularFiles) {
  const std::string dir = tmp_.file("nodes"), elsewhere = tmp_.file("elsewhere");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string fifo = elsewhere + "/fifo", subdir = elsewhere + "/dir";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
  custom_ = dir + "/odbc.ini";
  env_.set("ODBCINI", custom_.c_str());
  const struct {
    const char* what;
    std::function<int()> make;
    mode_t type;
  } cases[] = {
      {"FIFO", [&] { return mkfifo(custom_.c_str(), 0600); }, S_IFIFO},
      {"directory", [&] { return mkdir(custom_.c_str(), 0700); }, S_IFDIR},
      {"link to a FIFO", [&] { return symlink(fifo.c_str(), custom_.c_str()); }, S_IFLNK},
      {"link to a directory", [&] { return symlink(subdir.c_str(), custom_.c_str()); }, S_IFLNK},
      {"link that leads nowhere", [&] { return symlink((elsewhere + "/none").c_str(), custom_.c_str()); }, S_IFLNK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    // Exit 1: refused; a writer that waits on a FIFO is killed as hung.
    EXPECT_EQ(veldra_test::runWithDeadline([&] { return store("dsn", {{"k", "v"}}) ? 0 : 1; }).describe(), "exit 1");
    EXPECT_EQ(typeOf(custom_), c.type);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"});
    if (c.type == S_IFDIR) {
      EXPECT_EQ(leftovers(custom_), std::vector<std::string>{});
      rmdir(custom_.c_str());
    } else {
      unlink(custom_.c_str());
    }
  }
  EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
  EXPECT_EQ(leftovers(subdir), std::vector<std::string>{});
  EXPECT_EQ(typeOf(elsewhere + "/none"), mode_t(0));
}

// A character device with the numbers of /dev/null: storing into it fails
// and leaves the device a device (a writer that replaced it by a regular
// file, or wrote into it, would pass a test of regular files alone).
TEST_F(DsnFiles, StoreRefusesACharacterDevice) {
  if (geteuid() != 0) VELDRA_SKIP_BY_DESIGN("making a device needs root");
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::string dir = tmp_.file("dev");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  custom_ = dir + "/odbc.ini";
  env_.set("ODBCINI", custom_.c_str());
  VELDRA_REQUIRE(mknod(custom_.c_str(), S_IFCHR | 0600, null.st_rdev) == 0, "permission to make a device node (mknod)");
  const int probe = open(custom_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  VELDRA_REQUIRE(probe >= 0, "a file system that opens device nodes");
  close(probe);
  EXPECT_EQ(veldra_test::runWithDeadline([&] { return store("dsn", {{"k", "v"}}) ? 0 : 1; }).describe(), "exit 1");
  struct stat after;
  ASSERT_EQ(lstat(custom_.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, null.st_rdev);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"});
}

// What a stopped store or a stranger left at the temporary name
// "<file>.store" is cleared, never written through, and the store goes on
// (a FIFO there is not waited on).
TEST_F(DsnFiles, StoreClearsWhatStandsAtTheTemporaryName) {
  const std::string dir = tmp_.file("files"), victim = tmp_.file("victim");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  custom_ = dir + "/odbc.ini";
  env_.set("ODBCINI", custom_.c_str());
  const std::string temporary = custom_ + ".store";
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"socket", [&] { return mknod(temporary.c_str(), S_IFSOCK | 0600, 0); }},
      {"FIFO", [&] { return mkfifo(temporary.c_str(), 0600); }},
      {"link to a victim", [&] { return symlink(victim.c_str(), temporary.c_str()); }},
      {"half-written file",
       [&] {
         spit(temporary, "[dsn]\nhalf");
         return 0;
       }},
  };
  for (const bool hadFile : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (hadFile ? ", existing file" : ", missing file"));
      unlink(custom_.c_str());
      if (hadFile) spit(custom_, "[x]\nk=v\n");
      spit(victim, "keep me");
      ASSERT_EQ(c.make(), 0);
      EXPECT_EQ(veldra_test::runWithDeadline([&] { return store("dsn", {{"k", "v"}}) ? 0 : 1; }).describe(), "exit 0");
      EXPECT_EQ(slurp(custom_), std::string(hadFile ? "[x]\nk=v\n" : "") + "[dsn]\nk=v\n");
      EXPECT_EQ(slurp(victim), "keep me");
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"});
      unlink(temporary.c_str());
    }
  }
}

// ---- stopped midway and two writers ------------------------------------------------------

int s_stopAt = 0;
void stopHere(int step) {
  if (step == s_stopAt) ::kill(::getpid(), SIGKILL);
}

// A writer killed at each step leaves the old file or the new one, never a
// mix; what it left behind is cleared by the next store.
TEST_F(DsnFiles, StoreKilledAtEachStepLeavesOldOrNew) {
  const std::string before = "; keep\n[xx]\nk=v\n[dsn]\nold=1\n[yy]\nz=1\n";
  const std::string after = "; keep\n[xx]\nk=v\n[dsn]\nnew=2\n[yy]\nz=1\n";
  const std::string dir = tmp_.file("files");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  custom_ = dir + "/odbc.ini";
  env_.set("ODBCINI", custom_.c_str());
  bool finished = false;
  for (int step = 1; !finished && step < 50; ++step) {
    spit(custom_, before);
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&] {
      s_stopAt = step;
      ODBC::DSN::testing::setStepHook(stopHere);
      return store("dsn", {{"new", "2"}}) ? 0 : 1;
    });
    if (child.signal != SIGKILL) {
      EXPECT_EQ(child.describe(), "exit 0") << step << (child.hung() ? ", " + veldra_test::describeWait(child) : "");
      finished = true;
    }
    const std::string now = slurp(custom_);
    EXPECT_TRUE(now == before || now == after) << "step " << step << ":\n" << now;
    // The next store finds the lock free and leaves only the file.
    ASSERT_TRUE(store("dsn", {{"new", "2"}})) << step;
    EXPECT_EQ(slurp(custom_), after) << step;
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"}) << step;
  }
  EXPECT_TRUE(finished) << "the writer never ran to its end";
}

// A store whose thread is cancelled (pthread_cancel) at any step outside
// its lock waits runs to its end, and the cancel acts once it has returned:
// never inside the store (which ended the process when it acted in a
// destructor), and nothing is left: no descriptor, no lock, no temporary
// file; the next store succeeds with the file whole.
TEST_F(DsnFiles, ACancelAtAnyStepActsOnlyAfterTheStore) {
  using FileAccess::testing::Seam;
  const struct {
    const char* what;
    Seam seam;
    int passage;  // 0: pending when the store begins
    bool everyPassage;
  } cases[] = {
      {"pending when the store begins", Seam::LOCK_WAIT_BEGINS, 0, false},
      {"after the temporary file is locked", Seam::TEMPORARY_LOCKED, 1, false},
      {"at the rename", Seam::BEFORE_RENAME, 1, false},
      {"at each close", Seam::CLOSING, 1, true},
  };
  const std::string dir = tmp_.file("files");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  custom_ = dir + "/odbc.ini";
  env_.set("ODBCINI", custom_.c_str());
  const std::string before = "[xx]\nk=v\n[dsn]\nold=1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int reached = 0;
    for (int passage = c.passage;; ++passage) {
      spit(custom_, before);
      veldra_test::SharedArray<int> wasReached(1);
      ASSERT_TRUE(wasReached.mapped());
      const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
        const int descriptors = veldra_test::openDescriptors();
        bool stored = false;
        const veldra_test::CancelledRun run =
            veldra_test::runCancelledAt({c.seam, passage}, [&] { stored = store("dsn", {{"new", "2"}}); });
        if (!run.requested) return true;
        wasReached[0] = 1;
        EXPECT_TRUE(run.finishedBody) << "the cancel acted inside the store";
        EXPECT_TRUE(run.endedCancelled);
        EXPECT_TRUE(stored);
        EXPECT_EQ(slurp(custom_), "[xx]\nk=v\n[dsn]\nnew=2\n");
        EXPECT_EQ(veldra_test::openDescriptors(), descriptors);
        EXPECT_TRUE(veldra_test::lockIsFree(custom_));
        EXPECT_TRUE(veldra_test::lockIsFree(dir));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"});
        return true;
      });
      EXPECT_EQ(child.describe(), "exit 0")
          << "passage " << passage << (child.describe() == "signal 6" ? ": the cancel ended the process" : "");
      if (wasReached[0] == 0 || child.describe() != "exit 0") break;
      ++reached;
      // The next store, in this process.
      ASSERT_TRUE(store("dsn", {{"new", "3"}})) << passage;
      EXPECT_EQ(slurp(custom_), "[xx]\nk=v\n[dsn]\nnew=3\n");
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{"odbc.ini"});
      if (!c.everyPassage) break;
    }
    EXPECT_GE(reached, c.everyPassage ? 4 : 1) << "the step was never reached";
  }
}

veldra_test::HoldingChildren* s_children = nullptr;
int s_forkAt = 0, s_steps = 0;
void forkHere(int step) {
  s_steps = step;
  if (step == s_forkAt) {
    EXPECT_TRUE(s_children->fork());
  }
}

// A child that another thread forks at any step of a store, and that lives
// on without exec, holds no later store off: the next store in another
// process and in this one goes on at once (the limit only tells a hang),
// and each section reads back.
TEST_F(DsnFiles, AChildForkedAtAnyStepHoldsNoLaterStoreOff) {
  const struct {
    const char* what;
    const char* before;  // null: no file
    Props props;         // in key order
  } cases[] = {
      {"existing file", "; keep\n[xx]\nk=v\n[dsn]\nold=1\n[yy]\nz=1\n", {{"new", "1"}}},
      {"missing file, with a password", nullptr, {{"new", "1"}, {"PWD", "secret"}}},
  };
  for (const auto& c : cases) {
    // The steps of this store, counted once.
    unlink(custom_.c_str());
    if (c.before != nullptr) spit(custom_, c.before);
    s_forkAt = 0;
    ODBC::DSN::testing::setStepHook(forkHere);
    ASSERT_TRUE(store("dsn", c.props));
    ODBC::DSN::testing::setStepHook(nullptr);
    const int steps = s_steps;
    ASSERT_GT(steps, 3) << c.what;
    for (int step = 1; step <= steps && !HasFailure(); ++step) {
      SCOPED_TRACE(std::string(c.what) + ", fork at step " + std::to_string(step));
      unlink(custom_.c_str());
      if (c.before != nullptr) spit(custom_, c.before);
      veldra_test::HoldingChildren children;
      s_children = &children;
      s_forkAt = step;
      ODBC::DSN::testing::setStepHook(forkHere);
      const bool stored = store("dsn", c.props);
      ODBC::DSN::testing::setStepHook(nullptr);
      s_children = nullptr;
      ASSERT_TRUE(stored);
      ASSERT_EQ(children.count(), 1u);
      // While the child lives.
      const auto otherProcess = [&] { return store("other", {{"k", "2"}}) ? 0 : 1; };
      EXPECT_EQ(veldra_test::runWithDeadline(otherProcess, 60).describe(), "exit 0");
      bool storedHere = false;
      const auto here = [&] { storedHere = store("this", {{"k", "3"}}); };
      EXPECT_TRUE(veldra_test::endsWithin(60, here, [&] { children.end(); })) << "held off by the child";
      EXPECT_TRUE(storedHere);
      for (const auto& expected : std::vector<std::pair<const char*, Props>>{
               {"dsn", c.props}, {"other", {{"k", "2"}}}, {"this", {{"k", "3"}}}}) {
        ODBC::DSN d(duz::string(expected.first, alloc()), alloc());
        ASSERT_TRUE(d.load()) << expected.first;
        EXPECT_EQ(propsOf(d), expected.second) << expected.first;
      }
      struct stat st;
      ASSERT_EQ(stat(custom_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.before != nullptr ? 0644u : 0600u);
    }
  }
}

// Two processes storing different data sources into one file at once: the
// lock keeps every section of both.
TEST_F(DsnFiles, TwoWritersAtOnceLoseNothing) {
  spit(custom_, "; head\n");
  // The writers' lock waits start threads in the children: fork while this
  // process has no thread of an earlier test's lock waits left.
  ASSERT_TRUE(veldra_test::awaitNoLockWaitThreads());
  const int kRounds = 25;
  const std::vector<veldra_test::ForkedChild> children = veldra_test::runAtOnce(2, [&](int w) {
    bool ok = true;
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i % 5);
      ok = store(name.c_str(), {{"round", std::to_string(i)}}) && ok;
    }
    return ok ? 0 : 1;
  });
  for (const veldra_test::ForkedChild& c : children)
    EXPECT_EQ(c.describe(), "exit 0") << (c.hung() ? veldra_test::describeWait(c) : std::string());
  for (int w = 0; w < 2; ++w)
    for (int s = 0; s < 5; ++s) {
      ODBC::DSN d(duz::string(("W" + std::to_string(w) + "_" + std::to_string(s)).c_str(), alloc()), alloc());
      ASSERT_TRUE(d.load()) << w << s;
      EXPECT_STREQ(d.getProperty("round"), std::to_string(20 + s).c_str()) << w << s;
    }
  EXPECT_EQ(slurp(custom_).substr(0, 7), "; head\n");
}

// Writers that all find no file, in processes and in threads, with some
// leftover at the temporary name: the first makes the file, the others
// store into what it made, every store succeeds and every section is there
// afterwards, checked after each round. A failing store prints why.
TEST_F(DsnFiles, WritersOfAMissingFileLoseNothing) {
  const int kWriters = 4, kRounds = veldra_test::running_emulated() ? 3 : 6;
  const std::string temporary = custom_ + ".store", other = tmp_.file("other");
  const struct {
    const char* what;
    std::function<int()> make;
  } kinds[] = {
      {"nothing", [] { return 0; }},
      {"dangling link", [&] { return symlink(tmp_.file("none").c_str(), temporary.c_str()); }},
      {"FIFO", [&] { return mkfifo(temporary.c_str(), 0600); }},
      {"socket", [&] { return mknod(temporary.c_str(), S_IFSOCK | 0600, 0); }},
      {"stale file",
       [&] {
         spit(temporary, "[W0]\nhalf");
         return 0;
       }},
      {"second name of another file",
       [&] {
         spit(other, "other");
         return link(other.c_str(), temporary.c_str());
       }},
  };
  const auto storeOne = [&](int w, int round) {
    ODBC::DSN d(duz::string(("W" + std::to_string(w)).c_str(), alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
    d.setProperty("round", std::to_string(round).c_str());
    return d.store() ? std::string() : "W" + std::to_string(w) + ": " + d.storeError().c_str();
  };
  for (const bool threads : {false, true})
    for (const auto& kind : kinds)
      for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(std::string(threads ? "threads, " : "processes, ") + kind.what + ", round " +
                     std::to_string(round));
        unlink(custom_.c_str());
        unlink(other.c_str());
        ASSERT_EQ(kind.make(), 0);
        int excused = 0;
        for (const veldra_test::WriterResult& r :
             veldra_test::runWritersAtOnce(kWriters, threads, [&](int w) { return storeOne(w, round); })) {
          EXPECT_EQ(r.failure, "");
          excused += r.excused ? 1 : 0;
        }
        if (excused != 0) continue;
        for (int w = 0; w < kWriters; ++w) {
          ODBC::DSN d(duz::string(("W" + std::to_string(w)).c_str(), alloc()), alloc());
          ASSERT_TRUE(d.load()) << "W" << w << "\n" << slurp(custom_);
          EXPECT_STREQ(d.getProperty("round"), std::to_string(round).c_str());
        }
        // home, the file and the other file a leftover was a second name of
        EXPECT_EQ(leftovers(tmp_.path()).size(), typeOf(other) != 0 ? 3u : 2u);
      }
}

// A node put over the temporary name by somebody else, at any step of a
// store, is never placed, written through or followed: the store either
// succeeds with its section in the file, or fails with the file as it was
// and says why; the victim a link leads to is untouched, and the next store
// clears what was left.
std::string s_swapIn;  // a node to rename over the temporary name
std::string s_temporary;
int s_swapAt = 0;
void countStep(int step) { s_steps = step; }
void swapHere(int step) {
  if (step == s_swapAt) ::rename(s_swapIn.c_str(), s_temporary.c_str());
}

TEST_F(DsnFiles, ANodePutAtTheTemporaryNameIsNeverPlaced) {
  const std::string before = "[xx]\nk=v\n", victim = tmp_.file("victim");
  s_temporary = custom_ + ".store";
  s_swapIn = tmp_.file("swap");
  const struct {
    const char* what;
    std::function<int()> make;
  } kinds[] = {
      {"link to a victim", [&] { return symlink(victim.c_str(), s_swapIn.c_str()); }},
      {"FIFO", [&] { return mkfifo(s_swapIn.c_str(), 0600); }},
      {"other file",
       [&] {
         spit(s_swapIn, "[dsn]\nplanted=1\n");
         return 0;
       }},
  };
  // The steps of this store, counted once.
  spit(custom_, before);
  ODBC::DSN::testing::setStepHook(countStep);
  ASSERT_TRUE(store("dsn", {{"new", "1"}}));
  ODBC::DSN::testing::setStepHook(nullptr);
  const int steps = s_steps;
  ASSERT_GT(steps, 3);
  for (const auto& kind : kinds)
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE(std::string(kind.what) + " at step " + std::to_string(step));
      spit(custom_, before);
      spit(victim, "keep me");
      unlink(s_temporary.c_str());
      ASSERT_EQ(kind.make(), 0);
      s_swapAt = step;
      ODBC::DSN::testing::setStepHook(swapHere);
      ODBC::DSN d(duz::string("dsn", alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
      d.setProperty("new", "1");
      const bool stored = d.store();
      ODBC::DSN::testing::setStepHook(nullptr);
      unlink(s_swapIn.c_str());
      struct stat st;
      ASSERT_EQ(lstat(custom_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      if (stored) {
        EXPECT_EQ(slurp(custom_), before + "[dsn]\nnew=1\n");
        EXPECT_STREQ(d.storeError().c_str(), "");
      } else {
        EXPECT_EQ(slurp(custom_), before);
        EXPECT_NE(std::string(d.storeError().c_str()).find("was replaced by another"), std::string::npos)
            << d.storeError().c_str();
      }
      EXPECT_EQ(slurp(victim), "keep me");
      ASSERT_TRUE(store("dsn", {{"new", "2"}}));
      EXPECT_EQ(slurp(custom_), before + "[dsn]\nnew=2\n");
      EXPECT_EQ(typeOf(s_temporary), mode_t(0)) << "left at the temporary name";
    }
}

// A reader of another user that holds a shared flock on the file (any user
// who may read it can) holds the owner's store off for LOCK_WAIT_SECONDS,
// not for ever: the store then fails, says why and leaves the file alone.
TEST_F(DsnFiles, AReaderHoldingTheLockStopsAStoreOnlyForTheBound) {
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  spit(custom_, "[xx]\nk=v\n", 0644);
  const veldra_test::LockHolder reader(custom_, LOCK_SH);
  ASSERT_TRUE(reader.held());
  ODBC::DSN d(duz::string("dsn", alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
  d.setProperty("k", "v");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.store());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(std::string(d.storeError().c_str()),
            "cannot lock \"" + custom_ + "\": another process holds its lock; gave up after 20 s");
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_LT(waited, std::chrono::seconds(120));  // only a hang
  EXPECT_EQ(slurp(custom_), "[xx]\nk=v\n");
  EXPECT_EQ(leftovers(tmp_.path()).size(), 2u);  // home and the file
}

// The folder's lock (the name lock of FileAccess::FileReplacement) that a
// store cannot take: the text names the file stored into first, then says
// it was the lock of its folder and why: another process kept it past the
// bound (a reader's shared flock, the bound shortened), or the folder may
// not be read (the store runs as nobody, where this process may become
// nobody). The file is left as it was.
TEST_F(DsnFiles, AFolderLockNotTakenIsToldForTheFile) {
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  spit(custom_, "[xx]\nk=v\n", 0666);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(custom_.c_str(), resolved), nullptr);
  const std::string file = resolved, folder = file.substr(0, file.rfind('/'));
  const auto storeAs = [&](bool nobody) -> std::string {
    ODBC::DSN d(duz::string("dsn", alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG, alloc());
    d.setProperty("k", "v");
    if (!nobody) return d.store() ? "stored" : d.storeError().c_str();
    // In a child that becomes nobody, its text sent back through a pipe.
    int text[2];
    if (pipe(text) != 0) return "no pipe";
    const veldra_test::ForkedChild e = veldra_test::runWithDeadline([&] {
      close(text[0]);
      if (!veldra_test::becomeNobody()) return 2;
      const std::string said = d.store() ? "stored" : d.storeError().c_str();
      return write(text[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 3;
    });
    close(text[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(text[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    close(text[0]);
    return e.describe() == "exit 0" ? said : e.describe();
  };
  {
    SCOPED_TRACE("another process holds the folder's lock");
    FileAccess::testing::setLockWait(1000);
    const veldra_test::LockHolder reader(folder, LOCK_SH);
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(storeAs(false), "cannot replace \"" + file + "\": another process holds the lock of its directory \"" +
                                  folder + "\"; gave up after 1 s");
    FileAccess::testing::setLockWait(0);
  }
  EXPECT_EQ(slurp(custom_), "[xx]\nk=v\n");
  if (geteuid() != 0) VELDRA_SKIP_BY_DESIGN("the folder nobody may not read needs root; the first row passed");
  {
    SCOPED_TRACE("the folder may not be read");
    ASSERT_EQ(chown(tmp_.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0300), 0);
    EXPECT_EQ(storeAs(true),
              "cannot replace \"" + file + "\": cannot lock its directory \"" + folder + "\": " + strerror(EACCES));
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  }
  EXPECT_EQ(slurp(custom_), "[xx]\nk=v\n");
}

// Writers that meet often, in threads and in processes, each storing its own
// data source into one file again and again for some seconds: every store
// succeeds, however often the file is replaced under a waiting writer, and
// each data source reads back with the last round its writer stored.
TEST_F(DsnFiles, WritersThatMeetOftenNeverFail) {
  const int kWriters = 24;
  const auto kFor = std::chrono::seconds(5);
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "threads" : "processes");
    spit(custom_, "; head\n");
    veldra_test::SharedArray<int> stored(kWriters);  // the last round each writer stored
    ASSERT_TRUE(stored.mapped());
    const auto writer = [&](int w) {
      const auto end = std::chrono::steady_clock::now() + kFor;
      for (int round = 1; std::chrono::steady_clock::now() < end; ++round) {
        ODBC::DSN d(duz::string(("W" + std::to_string(w)).c_str(), alloc()), ODBC::DSN::LOCATION_CUSTOM_CONFIG,
                    alloc());
        d.setProperty("round", std::to_string(round).c_str());
        if (!d.store())
          return "W" + std::to_string(w) + ", round " + std::to_string(round) + ": " + d.storeError().c_str();
        stored[size_t(w)] = round;
      }
      return std::string();
    };
    const std::vector<veldra_test::WriterResult> results = veldra_test::runWritersAtOnce(kWriters, threads, writer);
    for (size_t w = 0; w < results.size(); ++w) {
      EXPECT_EQ(results[w].failure, "") << "W" << w;
      ODBC::DSN d(duz::string(("W" + std::to_string(w)).c_str(), alloc()), alloc());
      // A writer that hung where this code has no part may have stored once
      // more than it counted, or never begun.
      if (results[w].excused) continue;
      ASSERT_TRUE(d.load()) << "W" << w;
      EXPECT_GT(stored[w], 0) << "W" << w;
      EXPECT_STREQ(d.getProperty("round"), std::to_string(stored[w]).c_str()) << "W" << w;
    }
    EXPECT_EQ(slurp(custom_).substr(0, 7), "; head\n");
    EXPECT_EQ(leftovers(tmp_.path()).size(), 2u);  // home and the file
  }
}

}  // namespace
