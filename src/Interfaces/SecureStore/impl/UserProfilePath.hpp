// The user profile directory: home + "/.kro/" + leaf, where every file the
// console and the client library keep for one user and host lies.
//
// home is the effective user's password entry's home directory (never
// $HOME); leaf is KRO_USE_IDENT when the caller allows it (letters, digits,
// '_' and '-' only), else the virtual host when not empty, else the node name.
// Failures raise duz::exception with the secure store's errors:
// 91001 (a system call failed; arguments sysrc, sysmsg, call), 91002 (a level
// exists and is not a directory; argument dir), 91007 (another user).
#ifndef INTERFACES_SECURESTORE_IMPL_USERPROFILEPATH_HPP
#define INTERFACES_SECURESTORE_IMPL_USERPROFILEPATH_HPP

#include "duz/string"

namespace SecureStore {
namespace UserProfile {

// Replaces path by the profile directory and creates home + "/.kro" and the
// directory itself (mode 0700 less the umask) when missing; nothing else is
// created. A leaf that is not a single path component (empty, ".", "..",
// containing '/') is refused with 91001 "mkdir" and EINVAL before any
// directory is made, path unchanged. When the password lookup fails path is
// unchanged; after a later failure it holds the path built so far, and
// levels created before stay.
void getUserProfilePath(duz::string& path, const duz::string& virtualhost,
                        bool allowOverrideByEnvironment, bool optionWasSpecified);

// Another user's directory: not supported on this platform; each raises 91007
// and changes nothing.
void openUserProfilePath(duz::string& path, const duz::string& user, const duz::string& virtualhost,
                         bool allowOverrideByEnvironment);
void closeUserProfilePath(const duz::string& user, const duz::string& virtualhost,
                          bool allowOverrideByEnvironment);
void setOwner(const duz::string& path, const duz::string& account);

namespace testing {
// Test seam: the home directory used instead of the password entry's (the
// text must outlive its use); null restores the lookup. Not for production use.
void overrideHomeDirectory(const char* home);
}  // namespace testing

}  // namespace UserProfile
}  // namespace SecureStore

#endif
