// Trace statements in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a statement whose handler writes a
// file, as a host's does, cancelled at every cancellation point it reaches.
// Its last chunk goes out from the statement's destructor.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace diagnose_cancel_rows {
namespace {

const veldra_test::TempDir s_dir("diagnose-cancel");

std::string traceFile() { return s_dir.file("trace"); }

// Appends each chunk to the trace file: open, write, close.
class FileHandler : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit FileHandler(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  bool doOutput(Diagnose::TraceStream&, Diagnose::TraceLevel, const char* text) override {
    const int fd = ::open(traceFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return written;
  }
  void flush() override {}
  void shutdown() override {}
};

const veldra_test::CancelPathRow s_statement{{
    "TraceStatementToFile",
    [] {
      static bool s_installed = false;
      if (!s_installed) {
        FileHandler* handler = nullptr;
        Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(handler);
        Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
        TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_Error);
        s_installed = true;
      }
      std::remove(traceFile().c_str());
    },
    [] {
      Diagnose::TraceStream statement(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
      statement << "a statement";
    },
    [] { EXPECT_EQ(veldra_test::readFile(traceFile()), "a statement\n"); },
}};

}  // namespace
}  // namespace diagnose_cancel_rows
