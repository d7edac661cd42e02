// Environment variables and the running program's name.
#ifndef BASISCLIENT_SYSTEM_ENVIRONMENT_HPP
#define BASISCLIENT_SYSTEM_ENVIRONMENT_HPP

namespace System {

class Environment {
 public:
  // The variable's value (an empty one unchanged), or defaultValue when it
  // is not set.
  static const char* getenv(const char* name, const char* defaultValue = nullptr);
  // glibc putenv: the string becomes part of the environment and must stay
  // alive. True on success.
  static bool putenv(char* nameValue);
  // Argument 0 of the command line as the dynamic loader keeps it; with
  // baseName the part after its last '/', computed once and kept. Null when
  // the loader holds none.
  static const char* getExecutable(bool baseName);
  // "DIR_GLOBAL" when set and not empty, else "QOR_DIR_GLOBAL" (null when
  // that is not set either).
  static const char* getGlobalDir();
};

}  // namespace System

#endif
