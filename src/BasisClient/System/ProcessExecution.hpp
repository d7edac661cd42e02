// System::Process: runs another program as a child process and talks to it
// through pipes, forks the calling process, and the fork guard scope.
//
// executeProcess feeds the child's standard input from an input stream and
// copies its standard output and error into two output streams, each pipe
// pumped by a thread of its own (three per call) in 512-byte pieces while
// the calling thread waits; it returns when the child has ended.
//
// The child inherits nothing of ours but the three pipes: every descriptor
// of the process from 3 up is marked close-on-exec before the child is made
// (close_range where the kernel has it), the pipes are created close-on-exec,
// and the child closes every descriptor from 3 up before the program starts.
// The program is found along PATH and gets the caller's environment. The
// argument vector is passed as it is: no shell is involved, and a command
// text is only split at blanks.
#ifndef BASISCLIENT_SYSTEM_PROCESSEXECUTION_HPP
#define BASISCLIENT_SYSTEM_PROCESSEXECUTION_HPP

#include <sys/types.h>

#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/istream"
#include "duz/ostream"
#include "duz/string"
#include "duz/vector"

namespace System {

typedef pid_t ProcessID;

namespace Process {

enum ForkResult { PARENT_PROCESS = 0, CHILD_PROCESS = 1 };

// Marks a scope that runs around a fork; has no effect of its own.
class ForkGuard {
 public:
  ForkGuard() {}
  ~ForkGuard() {}
  ForkGuard(const ForkGuard&) = delete;
  ForkGuard& operator=(const ForkGuard&) = delete;
};

// Runs arglist[0] (looked up along PATH) with arglist as its arguments; an
// empty list runs the empty name. *pPreproc (when given) is set to
// SYSRC_OK first. When a pipe, the spawn or the wait fails, the result is
// that system error number, also stored in *pPreproc. Otherwise the result
// is the child's exit code, or the number of the signal that ended it.
//
// The three streams are the caller's; during the call no stream state
// change throws (their exception masks are cleared), and afterwards their
// fill, flags, precision, width and mask are as before. Problems of the
// pumps and streams do not change the result: they are reported as lines
// on errstr ("IO error in input stream (rc:0x00000020)" for a child that
// closed its input early, "Output stream write error (sync) ..." for a
// failed output stream). A failed output stream does not stall the child:
// its pipe is still read and the bytes dropped. ostr and errstr may be the
// same stream (the pumps then take turns); none of the three may be used by
// other threads during the call. A writer into the pipe of a child that
// has gone gets an error, never SIGPIPE.
int executeProcess(const duz::vector<duz::string>& arglist, duz::istream& istr, duz::ostream& ostr,
                   duz::ostream& errstr, Diagnose::SysRC* pPreproc = nullptr);
// The same with the program and its arguments in one text, split at blanks
// only (tabs belong to the words; no quoting): "  a  b  " gives "", "a" and
// "b", the empty text one empty word.
int executeProcess(const duz::string& cmd, duz::istream& istr, duz::ostream& ostr,
                   duz::ostream& errstr, Diagnose::SysRC* pPreproc = nullptr);

// Marks the inherited descriptors close-on-exec and forks. childPid is the
// child's id in the parent and 0 in the child. A failed fork raises
// duz::exception ERR_SYS_GENERIC with the system error (sysrc, sysmsg).
ForkResult forkProcess(ProcessID& childPid);

namespace impl {
// Sets FD_CLOEXEC on every open descriptor from 3 up: close_range with
// CLOSE_RANGE_CLOEXEC, else each descriptor listed in /proc/self/fd, else
// each below the descriptor limit.
void markDescriptorsCloseOnExec();
}  // namespace impl

}  // namespace Process
}  // namespace System

#endif
