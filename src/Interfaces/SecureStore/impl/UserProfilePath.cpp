#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "duz/exception"
#include "duz/ostream"
#include "duz/std_streambuf"
#include "flat/clibcall.h"

namespace SecureStore {
namespace UserProfile {

namespace {

const char kFile[] = __FILE__;

const char* g_homeOverride = nullptr;

// Letters and digits of ASCII (the default locale's alphanumerics), '_' and
// '-'; at least one character.
bool ident_is_valid(const char* ident) {
  if (ident == nullptr || *ident == '\0') return false;
  for (const char* p = ident; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The last level must name one directory inside home/.kro: a host name with
// '/' or a "." / ".." would place the user's files elsewhere.
bool is_path_component(const char* leaf) {
  return *leaf != '\0' && strchr(leaf, '/') == nullptr && strcmp(leaf, ".") != 0 &&
         strcmp(leaf, "..") != 0;
}

[[noreturn]] void throwSysCallFailed(const char* call, int rc) {
  if (rc == 0) rc = errno;
  char text[256];
  const char* message = rc == 0 ? "[no error]" : strerror_r(rc, text, sizeof(text));
  duz::exception e(kFile, __LINE__, SecureStore::ERR_SECSTORE_SYSTEM_CALL_FAILED);
  e << duz::message_argument<int>("sysrc", rc) << duz::msgarg_text("sysmsg", message, false)
    << duz::msgarg_text("call", call, false);
  duz::tThrow(e);
}

// Makes sure path is a directory, creating it (0700) when it does not exist.
void checkDirectory(const duz::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    duz::getStandardOutput() << path.c_str() << duz::endl;
    duz::exception e(kFile, __LINE__, SecureStore::ERR_SECSTORE_DIRECTORY_UNAVAILABLE);
    e << duz::msgarg_text("dir", path.c_str(), false);
    duz::tThrow(e);
  }
  int statError = errno;
  if (statError != ENOENT) throwSysCallFailed("stat", statError);
  if (mkdir(path.c_str(), 0700) == 0) return;
  int mkdirError = errno;
  // Another process may have made it between stat and mkdir: that is the
  // directory wanted, not a failure.
  if (mkdirError == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throwSysCallFailed("mkdir", mkdirError);
}

// The home directory of the effective user's password entry, "" when the
// entry has none; raises 91001 "getpwuid" when there is no entry.
void appendHome(duz::string& path) {
  if (g_homeOverride != nullptr) {
    path.clear();
    path += g_homeOverride;
    return;
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  errno = 0;
  while ((rc = clib_getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t(1) << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr) throwSysCallFailed("getpwuid", rc);
  path.clear();
  if (entry.pw_dir != nullptr) path += entry.pw_dir;
}

[[noreturn]] void throwImpersonation() {
  duz::tThrow(duz::exception(kFile, __LINE__, SecureStore::ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION));
}

}  // namespace

void getUserProfilePath(duz::string& path, const duz::string& virtualhost,
                        bool allowOverrideByEnvironment, bool optionWasSpecified) {
  const char* ident = nullptr;
  if (allowOverrideByEnvironment) {
    const char* value = getenv("KRO_USE_IDENT");
    if (ident_is_valid(value)) ident = value;
  }
  struct utsname node;
  if (uname(&node) != 0) node.nodename[0] = '\0';
  const char* leaf;
  if (!optionWasSpecified && ident != nullptr)
    leaf = ident;
  else if (!virtualhost.empty())
    leaf = virtualhost.c_str();
  else
    leaf = node.nodename;
  // Refused before anything is looked up or made.
  if (!is_path_component(leaf)) throwSysCallFailed("mkdir", EINVAL);
  appendHome(path);
  path += "/.kro";
  checkDirectory(path);
  path += "/";
  path += leaf;
  checkDirectory(path);
}

void openUserProfilePath(duz::string&, const duz::string&, const duz::string&, bool) {
  throwImpersonation();
}

void closeUserProfilePath(const duz::string&, const duz::string&, bool) { throwImpersonation(); }

void setOwner(const duz::string&, const duz::string&) { throwImpersonation(); }

namespace testing {
void overrideHomeDirectory(const char* home) { g_homeOverride = home; }
}  // namespace testing

}  // namespace UserProfile
}  // namespace SecureStore
