// Trace settings records of the client: plain-text records in the user's
// secure storage (system "KRO", kept in the profile directory), and the
// allocator of the client's strings and objects.
//
// Record key: "KRO/" + component + "/" + setting, the component "VELDRA" when
// null or empty (upper case: the storage's keys are upper case). Settings:
//   TRACEFLAGS         trace flag string; missing reads as "" (nothing stored)
//   TRACEFILENAME      default "veldratrace-%p.prt", stored when missing
//   PROFILEFILENAME    default "veldraprofile-%p.prt", stored when missing
//   TRACESHAREDMEMORY  default <component in lower case>"trace.shm"
//                      ("veldratrace.shm" for VELDRA), stored when missing
// A null or empty user means the calling user; another user is refused.
//
// The public functions return 0 for success and 1 for failure, with a text
// copied into errortext (cut to errortextlength - 1 characters; nothing
// when errortext is null or the length 0): "profile path error: " + the
// first message of a raised error, "error putuser", "error getuser". Nothing
// throws. A thread cancelled (pthread_cancel) during a record function acts
// on the cancel after it, with no file left open; only the storage's pause
// between two reads of a damaged file lets it act there. Callers serialise
// their calls within a process (the secure storage's configuration is
// process-wide).
#ifndef INTERFACES_TOOLS_CONFIGURATION_HPP
#define INTERFACES_TOOLS_CONFIGURATION_HPP

#include <cstddef>

#include "duz/allocator"
#include "duz/string"

namespace VELDRA {

// The allocator of the client library's and the console's strings and
// objects: the process-wide global allocator (the host's, else the built-in
// one). Never fails.
duz::allocator& clientlib_allocator();

// Stores one record: regKey of component := defaultFileName. inires is 1 on
// success, else 0 with the reason in err (256 bytes). configfile is unused.
void RTE_PutUserConfigString(const char* user, const char* configfile, const char* component,
                             const char* regKey, const char* vhost, const char* defaultFileName,
                             char* err, int& inires);
// Reads one record into filename (len bytes, cut and terminated). A missing
// record or data file fails with "error profile not found".
void RTE_GetUserConfigString(const char* user, const char* configfile, const char* component,
                             const char* regKey, const char* vhost, char* filename, int len, char* err,
                             int& inires);

// A change of one stored value, made while the secure storage's update lock
// is held from the read to the write, so that two consoles changing the
// same record at once never lose one of the changes.
class RecordChange {
 public:
  // current: the stored value, null when there is no record. Sets changed
  // and returns true to store it; false leaves the record as it is. A raised
  // error leaves the record as it is and fails the update.
  virtual bool apply(const char* current, duz::string& changed) = 0;

 protected:
  ~RecordChange() {}
};

// Reads, changes and writes one record under one lock. inires is 1 on
// success, else 0 with the reason in err (256 bytes): "error getuser" when
// the record could not be read (readFailed set), "error putuser" when it
// could not be written (another update holding the lock among the causes),
// or the profile path error (readFailed set). Nothing waits for the lock.
void RTE_UpdateUserConfigString(const char* user, const char* component, const char* regKey, const char* vhost,
                                RecordChange& change, char* err, int& inires, bool& readFailed);

class Configuration {
 public:
  static int setTraceFlags(const char* user, const char* component, const char* virtualhostname,
                           const char* flags, char* errortext, size_t errortextlength);
  // Changes the stored trace flags under the storage's lock (see
  // RTE_UpdateUserConfigString); change gets null when none are stored.
  // 0, or 1 with the text and readFailed telling a failed read from a
  // failed write.
  static int changeTraceFlags(const char* user, const char* component, const char* virtualhostname,
                              RecordChange& change, char* errortext, size_t errortextlength, bool& readFailed);
  // A missing record gives 0 and "" (with a non-null errortext).
  static int getTraceFlags(const char* user, const char* component, const char* virtualhostname,
                           char* flags, size_t length, char* errortext, size_t errortextlength);
  // Refuse a null name or one of 1024 characters or more (1, no text).
  static int setTraceFileName(const char* user, const char* component, const char* virtualhostname,
                              const char* filename, char* errortext, size_t errortextlength);
  static int setProfileFileName(const char* user, const char* component, const char* virtualhostname,
                                const char* filename, char* errortext, size_t errortextlength);
  // Reads the name, storing the default first when the record is missing
  // (and only then: another failure is returned as it is). The default is
  // stored under the storage's lock and only while the record is still
  // missing, so a name set meanwhile by another console stays.
  static int getTraceFileName(const char* user, const char* component, const char* virtualhost,
                              char* filename, size_t length, char* errtext, size_t errtextlength);
  // The name as an absolute path: a name beginning with '/' as it is, one
  // beginning with "./" or ".\" against the working directory; any other
  // name gives 1 without text. length is at most 1024.
  static int getFullTraceFileName(const char* user, const char* component, const char* virtualhostname,
                                  char* filename, size_t length, char* errortext, size_t errortextlength);
  static int getFullProfileFileName(const char* user, const char* component, const char* virtualhostname,
                                    char* filename, size_t length, char* errortext, size_t errortextlength);
  static int getSharedMemoryName(const char* user, const char* component, const char* virtualhostname,
                                 char* filename, size_t length, char* errortext, size_t errortextlength);
  // TRACESHAREDMEMORY when it is an absolute path, else 1.
  static int getFullSharedMemoryName(const char* user, const char* component, const char* virtualhostname,
                                     char* sharedmemoryname, size_t length, char* errortext,
                                     size_t errortextlength);
  // The expansion alone (see getFullTraceFileName).
  static int getFullFileName(const char* user, const char* component, const char* virtualhostname,
                             const char* tmpfilename, char* filename, size_t length, char* errortext,
                             size_t errortextlength);
};

}  // namespace VELDRA

#endif
