// Child processes with pumped pipes, fork, and the close-on-exec step.
#include "BasisClient/System/ProcessExecution.hpp"

#include <cxxabi.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "BasisClient/BasisString.hpp"
#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/System/UX.hpp"
#include "duz/exception"

extern char** environ;

namespace System {
namespace Process {

namespace {

using Diagnose::SysRC;
using Diagnose::TraceStream;

// A pump's result: null, or a system error number.
typedef void* PumpRC;

PumpRC pumpError(SysRC rc) { return reinterpret_cast<PumpRC>(static_cast<intptr_t>(rc)); }

enum { kPieceSize = 512 };

bool tracing(Diagnose::TraceLevel level) { return TraceStream::isActive(TRACE_BASIS, level); }

// ---- The command in messages ----------------------------------------------------

// Every argument in double quotes, separated by blanks; a command text in
// one pair of quotes.
struct CmdStreamingAux {
  explicit CmdStreamingAux(char* const* argv) : m_argv(argv), m_cmd(nullptr) {}
  char* const* m_argv;
  const char* m_cmd;
};

duz::ostream& operator<<(duz::ostream& os, const CmdStreamingAux& c) {
  os << '"';
  if (c.m_argv == nullptr) return os << (c.m_cmd != nullptr ? c.m_cmd : "") << '"';
  for (char* const* a = c.m_argv; *a != nullptr; ++a) {
    if (a != c.m_argv) os << "\" \"";
    os << static_cast<const char*>(*a);
  }
  return os << '"';
}

// ---- Argument vectors -------------------------------------------------------------

// The pointers and the terminated texts in one block of the caller's
// allocator, freed with the object.
class ArgVector {
 public:
  ArgVector(const duz::vector<duz::string>& list) : m_Alloc(list.get_allocator()) {
    size_t chars = 0;
    for (size_t i = 0; i < list.size(); ++i) chars += list[i].size() + 1;
    const size_t count = list.empty() ? 1 : list.size();
    char* text = allocate(count, list.empty() ? 1 : chars);
    if (list.empty()) {
      *text = '\0';
      m_argv[0] = text;
      return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      m_argv[i] = text;
      std::memcpy(text, list[i].c_str(), list[i].size() + 1);
      text += list[i].size() + 1;
    }
  }

  // Words end at a blank; the blanks after a word are skipped; a blank in
  // the first position gives one empty first word.
  ArgVector(const duz::string& cmd) : m_Alloc(cmd.get_allocator()) {
    const char* s = cmd.c_str();
    const size_t n = cmd.size();
    size_t words = 0;
    for (size_t i = 0; i < n;) {
      if (s[i] == ' ') {
        if (i == 0) ++words;
        while (i < n && s[i] == ' ') ++i;
        continue;
      }
      ++words;
      while (i < n && s[i] != ' ') ++i;
    }
    if (words == 0) words = 1;
    char* text = allocate(words, n + 1);
    size_t w = 0;
    if (n == 0 || s[0] == ' ') {
      *text = '\0';
      m_argv[w++] = text++;
    }
    for (size_t i = 0; i < n;) {
      if (s[i] == ' ') {
        ++i;
        continue;
      }
      m_argv[w++] = text;
      while (i < n && s[i] != ' ') *text++ = s[i++];
      *text++ = '\0';
    }
  }

  ~ArgVector() { m_Alloc.deallocate(m_pBlock); }
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;
  char* const* argv() const { return m_argv; }

 private:
  // Room for count pointers, the closing null and chars characters;
  // returns where the characters go.
  char* allocate(size_t count, size_t chars) {
    const size_t pointers = (count + 1) * sizeof(char*);
    if (chars > SIZE_MAX - pointers) duz::impl::throwBadAllocation(chars);
    m_pBlock = m_Alloc.allocate(pointers + chars);
    m_argv = static_cast<char**>(m_pBlock);
    m_argv[count] = nullptr;
    return static_cast<char*>(m_pBlock) + pointers;
  }

  duz::allocator& m_Alloc;
  void* m_pBlock;
  char** m_argv;
};

// ---- Pipes ------------------------------------------------------------------------

// One pipe descriptor of the parent's, -1 once closed.
struct IOWrapper {
  IOWrapper() : m_hFile(-1) {}
  // SYSRC_OK, or the error of close; nothing for a closed descriptor.
  SysRC close() {
    if (m_hFile < 0) return Diagnose::SYSRC_OK;
    const int fd = m_hFile;
    m_hFile = -1;
    return UX::close(fd) == 0 ? Diagnose::SYSRC_OK : Diagnose::getSystemError();
  }
  int m_hFile;
};

// Both ends close-on-exec and above the standard descriptors, so that a
// caller with 0, 1 or 2 closed still gets its pipes mapped right.
SysRC makePipe(int fds[2]) {
  if (UX::pipe2(fds, O_CLOEXEC) != 0) return Diagnose::getSystemError();
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = UX::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      const SysRC rc = Diagnose::getSystemError();
      UX::close(fds[0]);
      UX::close(fds[1]);
      return rc;
    }
    UX::close(fds[i]);
    fds[i] = moved;
  }
  return Diagnose::SYSRC_OK;
}

void closeBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) UX::close(fds[i]);
  fds[0] = fds[1] = -1;
}

// ---- Pumps ------------------------------------------------------------------------

class IOThreadBase {
 public:
  IOThreadBase(const CmdStreamingAux& cmd, int fd) : m_StartRC(nullptr), m_Started(false), m_CmdAux(cmd) {
    m_Pipe.m_hFile = fd;
  }
  virtual ~IOThreadBase() {}
  IOThreadBase(const IOThreadBase&) = delete;
  IOThreadBase& operator=(const IOThreadBase&) = delete;

  virtual void run(PumpRC& rc) = 0;

  // Starts the thread with SIGPIPE blocked, so that a write into the pipe of
  // a child that has gone fails with EPIPE instead of ending the process;
  // a SIGPIPE left pending ends with the thread. On failure m_StartRC holds
  // the error and the pipe is closed at once: nobody would serve it.
  void start() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_PROCESS);  // a request; Linux refuses it
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const int rc = pthread_create(&m_Pthread, &attr, &threadStart, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      m_Started = true;
    } else {
      m_StartRC = pumpError(rc);
      m_Pipe.close();
    }
  }

  // True when the thread was started and joined; rc its result, else the
  // start's error.
  bool join(PumpRC& rc) {
    rc = m_StartRC;
    if (!m_Started) return false;
    m_Started = false;
    return pthread_join(m_Pthread, &rc) == 0;
  }

  IOWrapper m_Pipe;

 protected:
  static void* threadStart(void* p) {
    IOThreadBase* self = static_cast<IOThreadBase*>(p);
    PumpRC rc = nullptr;
    self->run(rc);
    return rc;
  }

  void traceError(const char* what, SysRC rc) {
    if (!tracing(Diagnose::Trace_Error)) return;
    TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    t << what << m_CmdAux << ": " << duz::msgarg_sysrc(rc);
  }

  pthread_t m_Pthread;
  PumpRC m_StartRC;
  bool m_Started;
  const CmdStreamingAux& m_CmdAux;
};

// Copies the pipe into os until the child closes its end. A stream that has
// failed gets nothing more, but the pipe is still read so the child never
// blocks on it. lock (may be null) is held around each write. SYSRC_OK, or
// the read error.
SysRC writeOutput(IOWrapper& pipe, duz::ostream& os, Synchronization::SystemMutex* lock) {
  char piece[kPieceSize];
  for (;;) {
    const ssize_t got = UX::read(pipe.m_hFile, piece, sizeof piece);
    if (got < 0) return Diagnose::getSystemError() != 0 ? Diagnose::getSystemError() : EIO;
    if (got == 0) return Diagnose::SYSRC_OK;
    if (!os.good()) continue;
    try {
      if (lock != nullptr) lock->lock();
      os.write(piece, got);
      if (lock != nullptr) lock->unlock();
    } catch (abi::__forced_unwind&) {
      if (lock != nullptr) lock->unlock();
      throw;
    } catch (...) {
      if (lock != nullptr) lock->unlock();
      os.set_state_direct(duz::ios_base::badbit);
    }
  }
}

class InputStream : public IOThreadBase {
 public:
  InputStream(duz::istream& is, const CmdStreamingAux& cmd, int fd)
      : IOThreadBase(cmd, fd), m_Guard(is, duz::ios_base::goodbit), m_pIStream(&is) {}

  void run(PumpRC& rc) override {
    rc = nullptr;
    bool writeError = false;
    char piece[kPieceSize];
    try {
      for (;;) {
        m_pIStream->read(piece, sizeof piece);
        const duz::streamsize got = m_pIStream->gcount();
        if (!m_pIStream->good()) {
          // The last piece, short, once the input has ended.
          if (m_pIStream->eof() && !m_pIStream->bad() && got > 0) {
            BASIS_ASSERT(got <= duz::streamsize(sizeof piece));
            writeError = UX::writeFull(m_Pipe.m_hFile, piece, size_t(got)) != got;
          }
          break;
        }
        if (UX::writeFull(m_Pipe.m_hFile, piece, sizeof piece) != ssize_t(sizeof piece)) {
          writeError = true;
          break;
        }
      }
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      m_pIStream->set_state_direct(duz::ios_base::badbit);
    }
    if (writeError) {
      const SysRC err = Diagnose::getSystemError();
      if (err != Diagnose::SYSRC_OK) {
        rc = pumpError(err);
        traceError("Cannot write into istream-pipe ", err);
      }
    }
    if (m_pIStream->bad() && tracing(Diagnose::Trace_Error)) {
      TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << "Input stream read error " << m_CmdAux;
    }
    // The child sees the end of its input.
    m_Pipe.close();
  }

  duz::istream_guard m_Guard;
  duz::istream* m_pIStream;
};

class OutputPump : public IOThreadBase {
 public:
  OutputPump(duz::ostream& os, const CmdStreamingAux& cmd, int fd, const char* readError,
             Synchronization::SystemMutex* lock)
      : IOThreadBase(cmd, fd), m_Guard(os, duz::ios_base::goodbit), m_pStream(&os),
        m_ReadError(readError), m_pLock(lock) {}

  void run(PumpRC& rc) override {
    const SysRC err = writeOutput(m_Pipe, *m_pStream, m_pLock);
    rc = err == Diagnose::SYSRC_OK ? nullptr : pumpError(err);
    if (err != Diagnose::SYSRC_OK) traceError(m_ReadError, err);
  }

  duz::ostream_guard m_Guard;
  duz::ostream* m_pStream;
  const char* m_ReadError;
  Synchronization::SystemMutex* m_pLock;
};

// The three pumps of one call. Destroying it closes the pipes still open
// (input, output, error) and then restores the streams (error, output,
// input).
class ChildIOThreads {
 public:
  ChildIOThreads(duz::istream& is, int inFd, duz::ostream& os, int outFd, duz::ostream& es,
                 int errFd, const CmdStreamingAux& cmd)
      : m_pEStream(&es),
        m_IStream(is, cmd, inFd),
        m_OStream(os, cmd, outFd, "Cannot read into ostream-pipe ", &os == &es ? &m_SharedStream : nullptr),
        m_EStream(es, cmd, errFd, "Cannot read into error-pipe ", &os == &es ? &m_SharedStream : nullptr) {}

  ~ChildIOThreads() {
    close(m_IStream, "input");
    close(m_OStream, "output");
    close(m_EStream, "error");
  }

  // True when the pump was joined and ended without error; otherwise the
  // "IO error in" line goes to the trace and the error stream.
  bool checkThreadReturn(bool joined, PumpRC rc, const char* name) {
    if (joined && rc == nullptr) return true;
    char pointer[2 + 2 * sizeof(void*) + 1];
    Basis::snprintf(pointer, sizeof pointer, "0x%0*" PRIxPTR, int(2 * sizeof(void*)),
                    reinterpret_cast<uintptr_t>(rc));
    if (tracing(Diagnose::Trace_Error)) {
      TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << "IO error in " << name << " stream (rc:" << static_cast<const char*>(pointer) << ")";
    }
    *m_pEStream << "IO error in " << name << " stream (rc:" << static_cast<const char*>(pointer)
                << ")" << '\n';
    m_pEStream->flush();
    return false;
  }

  void close(IOThreadBase& pump, const char* name) {
    if (pump.m_Pipe.m_hFile < 0) return;
    const SysRC rc = pump.m_Pipe.close();
    if (rc == Diagnose::SYSRC_OK) return;
    try {
      if (tracing(Diagnose::Trace_Error)) {
        TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
        t << "Close error in " << name << " stream: " << duz::msgarg_sysrc(rc);
      }
      *m_pEStream << "Close error in " << name << " stream:" << duz::msgarg_sysrc(rc) << '\n';
      m_pEStream->flush();
    } catch (const duz::exception& e) {
      if (tracing(Diagnose::Trace_Error)) {
        TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
        t << "Close error in " << name << " stream: " << e;
      }
    }
  }

  Synchronization::SystemMutex m_SharedStream;
  duz::ostream* m_pEStream;
  InputStream m_IStream;
  OutputPump m_OStream;
  OutputPump m_EStream;
};

// ---- Spawning -----------------------------------------------------------------------

void traceFailure(int line, const char* what, const CmdStreamingAux& cmd, SysRC rc) {
  if (!tracing(Diagnose::Trace_Error)) return;
  TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, line);
  t << what << cmd << ": " << duz::msgarg_sysrc(rc);
}

// Spawn attributes and file actions, destroyed with the object.
struct SpawnSetup {
  SpawnSetup() : m_AttrInit(false), m_ActionsInit(false) {}
  ~SpawnSetup() { destroy(nullptr); }
  void destroy(const CmdStreamingAux* cmd) {
    if (m_ActionsInit) {
      m_ActionsInit = false;
      const int rc = posix_spawn_file_actions_destroy(&m_Actions);
      if (rc != 0 && cmd != nullptr)
        traceFailure(__LINE__, "Cannot destroy posix_spawn_file_actions_t for ", *cmd, rc);
    }
    if (m_AttrInit) {
      m_AttrInit = false;
      const int rc = posix_spawnattr_destroy(&m_Attr);
      if (rc != 0 && cmd != nullptr) traceFailure(__LINE__, "Cannot destroy posix_spawnattr_t for ", *cmd, rc);
    }
  }
  posix_spawnattr_t m_Attr;
  posix_spawn_file_actions_t m_Actions;
  bool m_AttrInit;
  bool m_ActionsInit;
};

// Child side of one pipe: close the parent's end, close the standard
// descriptor, put the child's end in its place.
SysRC mapPipe2StdStream(posix_spawn_file_actions_t* actions, int stdFD, int pipeIdx,
                        const int commPipe[2], const CmdStreamingAux& cmd) {
  const char* failed = nullptr;
  int rc = posix_spawn_file_actions_addclose(actions, commPipe[pipeIdx]);
  if (rc != 0) {
    failed = "Cannot add pipe close (";
  } else if ((rc = posix_spawn_file_actions_addclose(actions, stdFD)) != 0) {
    failed = "Cannot add standard stream close (";
  } else if ((rc = posix_spawn_file_actions_adddup2(actions, commPipe[1 - pipeIdx], stdFD)) != 0) {
    failed = "Cannot add dup2 (";
  }
  if (failed != nullptr && tracing(Diagnose::Trace_Error)) {
    TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    t << failed << stdFD << ") to the child " << cmd << ": " << rc;
  }
  return rc;
}

// The drain of step "sync": what the pump may have left in the pipe.
// False after a read error (reported, pipe closed).
bool drain(ChildIOThreads& io, OutputPump& pump, duz::ostream& os, const CmdStreamingAux& cmd,
           const char* readError, const char* pumpName, const char* writeError) {
  const SysRC rc = writeOutput(pump.m_Pipe, os, pump.m_pLock);
  if (rc != Diagnose::SYSRC_OK) {
    traceFailure(__LINE__, readError, cmd, rc);
    *io.m_pEStream << readError << cmd << ": " << duz::msgarg_sysrc(rc);
    pump.m_Pipe.close();
    io.checkThreadReturn(false, nullptr, pumpName);
    return false;
  }
  if (!os.good()) {
    if (tracing(Diagnose::Trace_Error)) {
      TraceStream t(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << writeError << cmd;
    }
    *io.m_pEStream << writeError << cmd << '\n';
    io.m_pEStream->flush();
  }
  return true;
}

// The child's result from a wait status.
int childResult(int status, const CmdStreamingAux& cmd) {
  const char* what;
  Diagnose::TraceLevel level = Diagnose::Trace_Info;
  int result;
  if ((status & 0x7f) == 0) {
    result = (status >> 8) & 0xff;
    what = "Child process exited: ";
  } else if ((status & 0xff) == 0x7f) {
    result = (status >> 8) & 0xff;
    what = "Child process stopped: ";
  } else if ((status & 0x7f) != 0x7f) {
    result = status & 0x7f;
    what = "Child process signaled: ";
  } else {
    result = status;
    what = "Child process lost: ";
    level = Diagnose::Trace_Error;
  }
  if (tracing(level)) {
    TraceStream t(TRACE_BASIS, level, __FILE__, __LINE__);
    t << what << result << ", " << cmd;
  }
  return result;
}

int executeProcessImp(char* const* argv, duz::istream& istr, duz::ostream& ostr,
                      duz::ostream& errstr, SysRC* pPreproc) {
  const CmdStreamingAux cmd(argv);
  if (pPreproc != nullptr) *pPreproc = Diagnose::SYSRC_OK;
  auto fail = [pPreproc](SysRC rc) {
    if (pPreproc != nullptr) *pPreproc = rc;
    return rc;
  };
  impl::markDescriptorsCloseOnExec();

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  struct PipeCloser {
    int* p[3];
    ~PipeCloser() {
      for (int* fds : p) closeBoth(fds);
    }
  } closer = {{inPipe, outPipe, errPipe}};
  static const char* const kPipeNames[] = {"Cannot create pipe for istream ",
                                           "Cannot create pipe for ostream ",
                                           "Cannot create pipe for errstream "};
  for (int i = 0; i < 3; ++i) {
    const SysRC rc = makePipe(closer.p[i]);
    if (rc != Diagnose::SYSRC_OK) {
      traceFailure(__LINE__, kPipeNames[i], cmd, rc);
      return fail(rc);
    }
  }

  SpawnSetup setup;
  int rc = posix_spawnattr_init(&setup.m_Attr);
  if (rc != 0) {
    traceFailure(__LINE__, "Cannot init posix_spawnattr_t for ", cmd, rc);
    return fail(rc);
  }
  setup.m_AttrInit = true;
  rc = posix_spawn_file_actions_init(&setup.m_Actions);
  if (rc != 0) {
    traceFailure(__LINE__, "Cannot init posix_spawn_file_actions_t for ", cmd, rc);
    return fail(rc);
  }
  setup.m_ActionsInit = true;
  sigset_t none;
  sigemptyset(&none);
  rc = posix_spawnattr_setsigdefault(&setup.m_Attr, &none);
  if (rc != 0) {
    traceFailure(__LINE__, "Cannot set default signal mask for ", cmd, rc);
    return fail(rc);
  }
  if ((rc = mapPipe2StdStream(&setup.m_Actions, 0, 1, inPipe, cmd)) != 0 ||
      (rc = mapPipe2StdStream(&setup.m_Actions, 1, 0, outPipe, cmd)) != 0 ||
      (rc = mapPipe2StdStream(&setup.m_Actions, 2, 0, errPipe, cmd)) != 0)
    return fail(rc);
  // Whatever another thread opened without close-on-exec meanwhile.
  rc = posix_spawn_file_actions_addclosefrom_np(&setup.m_Actions, 3);
  if (rc != 0) {
    traceFailure(__LINE__, "Cannot add closefrom to the child ", cmd, rc);
    return fail(rc);
  }

  ChildIOThreads io(istr, inPipe[1], ostr, outPipe[0], errstr, errPipe[0], cmd);
  // The pumps own the parent's ends now.
  inPipe[1] = outPipe[0] = errPipe[0] = -1;

  pid_t childPid = -1;
  rc = posix_spawnp(&childPid, argv[0], &setup.m_Actions, &setup.m_Attr, argv, environ);
  if (rc != 0) {
    traceFailure(__LINE__, "Cannot spawn child process ", cmd, rc);
    return fail(rc);
  }
  closeBoth(inPipe);
  closeBoth(outPipe);
  closeBoth(errPipe);
  setup.destroy(&cmd);

  io.m_IStream.start();
  io.m_OStream.start();
  io.m_EStream.start();
  PumpRC inRC, outRC, errRC;
  const bool inJoined = io.m_IStream.join(inRC);
  const bool outJoined = io.m_OStream.join(outRC);
  const bool errJoined = io.m_EStream.join(errRC);
  io.checkThreadReturn(inJoined, inRC, "input");
  const bool outOK = io.checkThreadReturn(outJoined, outRC, "output");
  const bool errOK = io.checkThreadReturn(errJoined, errRC, "error");

  if (outOK && drain(io, io.m_OStream, ostr, cmd, "Cannot read into ostream-pipe (sync) ",
                     "output (sync)", "Output stream write error (sync) "))
    io.m_OStream.m_Pipe.close();
  if (errOK)
    drain(io, io.m_EStream, errstr, cmd, "Cannot read into error-pipe (sync) ", "error (sync)",
          "Error stream write error (sync) ");

  int status = 0;
  const pid_t waited = UX::waitpid(childPid, &status, 0);
  if (waited != childPid) {
    const SysRC err = waited < 0 && Diagnose::getSystemError() != 0 ? Diagnose::getSystemError() : ECHILD;
    traceFailure(__LINE__, "Cannot wait for child ", cmd, err);
    return fail(err);
  }
  return childResult(status, cmd);
}

}  // namespace

int executeProcess(const duz::vector<duz::string>& arglist, duz::istream& istr, duz::ostream& ostr,
                   duz::ostream& errstr, Diagnose::SysRC* pPreproc) {
  const ArgVector args(arglist);
  return executeProcessImp(args.argv(), istr, ostr, errstr, pPreproc);
}

int executeProcess(const duz::string& cmd, duz::istream& istr, duz::ostream& ostr,
                   duz::ostream& errstr, Diagnose::SysRC* pPreproc) {
  const ArgVector args(cmd);
  return executeProcessImp(args.argv(), istr, ostr, errstr, pPreproc);
}

ForkResult forkProcess(ProcessID& childPid) {
  ForkGuard guard;
  impl::markDescriptorsCloseOnExec();
  const pid_t pid = UX::fork();
  if (pid < 0) {
    duz::exception e(__FILE__, __LINE__, System::ERR_SYS_GENERIC);
    e << duz::message_argument<const char*>("msg", "fork", false)
      << duz::msgarg_sysrc(Diagnose::getSystemError());
    duz::tThrow(e);
  }
  childPid = pid;
  return pid == 0 ? CHILD_PROCESS : PARENT_PROCESS;
}

namespace impl {

namespace {
void markCloseOnExec(int fd) {
  const int flags = UX::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) UX::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
}  // namespace

void markDescriptorsCloseOnExec() {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  if (DIR* dir = UX::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (struct dirent64* entry = UX::readdir(dir)) {
      char* end;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && end != entry->d_name && fd >= 3 && fd != own) markCloseOnExec(int(fd));
    }
    UX::closedir(dir);
    return;
  }
  struct rlimit limit;
  const rlim_t bound = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : rlim_t(65536);
  for (rlim_t fd = 3; fd < bound; ++fd) markCloseOnExec(int(fd));
}

}  // namespace impl
}  // namespace Process
}  // namespace System
