// The text report of exceptions.
#include <gtest/gtest.h>

#include <string>

#include "duz/exception"
#include "duz/ext/buffer_stream"
#include "duz/sstream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::exception;

// In these tests no stack is captured, so this line is what the report prints after each exception
// where the throw location would go.
const char kNoStack[] = "NO exception throw location recorded. Stack generation system error.\n";

// Prints the exception through operator<< into a 2048-byte buffer stream and returns the text
// written.
std::string report(const exception& e) {
  duz::buffer_stream<2048> out;
  out.getStream() << e;
  return out.c_str();
}

// The three arguments fill the $IDX$, $BEG$ and $END$ placeholders of the out-of-range template.
duz::runtime_error out_of_range(int line) {
  duz::runtime_error e("a/b.cpp", line, duz::ERR_DUZ_OUTOFRANGE);
  e << duz::message_argument<int>("IDX", 5) << duz::message_argument<int>("BEG", 0)
    << duz::message_argument<int>("END", 3);
  return e;
}

TEST(ExceptionReport, LongFormOfOneNode) {
  duz::runtime_error e = out_of_range(77);
  ASSERT_STREQ(e.file(), "a/b.cpp");
  // Format traced: "exception", the exception's index right-aligned in two columns, ": no." and
  // the number, two spaces, "(file:line)", then the expanded message indented by four spaces, then
  // the stack line.
  EXPECT_EQ(report(e), std::string("exception  1: no.1000003  (a/b.cpp:77)\n"
                                   "    Index 5 out of range [0, 3)\n") +
                           kNoStack);
  // Printing the report marks the exception processed.
  EXPECT_TRUE(e.is_processed());
}

TEST(ExceptionReport, ChainWithNumberedExceptionsAndStackChoice) {
  duz::runtime_error e = out_of_range(77);
  // The appended message carries its own number 42 and location but belongs to exception 1; the
  // argument on the next line applies to it, the newest message.
  e.append_message("a/b.cpp", 80, 42, "then $WHAT$");
  e << duz::msgarg_text("WHAT", "more", false);
  duz::logic_error second("c.cpp", 3, duz::ERR_DUZ_LOGIC);
  // The second exception goes on the chain and is reported with index 2, followed by its own stack
  // line.
  e << second;
  std::string head = "exception  1: no.1000003  (a/b.cpp:77)\n    Index 5 out of range [0, 3)\n"
                     "exception  1: no.42  (a/b.cpp:80)\n    then more\n";
  std::string tail = std::string("exception  2: no.") + std::to_string(second.error_no()) +
                     "  (c.cpp:3)\n    " + second.what() + "\n";
  EXPECT_EQ(report(e), head + kNoStack + tail + kNoStack);

  duz::buffer_stream<2048> first_stack_only;
  // With these two flags only the first exception's stack line is printed; the tail has none.
  e.print_default(first_stack_only.getStream(), false, true);
  EXPECT_EQ(first_stack_only.c_str(), head + kNoStack + tail);

  test::TestAllocator a;
  // The short form has one line per message, "exception <number>: <text>", and the string is
  // allocated from a, as the last check shows.
  duz::string short_form(e.what(a, true));
  EXPECT_EQ(std::string(short_form.c_str()),
            "exception 1000003: Index 5 out of range [0, 3)\nexception 42: then more\n"
            "exception " + std::to_string(second.error_no()) + ": " + second.what() + "\n");
  EXPECT_EQ(&short_form.get_allocator(), &a);
}

void custom_print(const exception&, duz::ostream& os) { os << "custom"; }

TEST(ExceptionReport, PrintFunctionReplacesTheReport) {
  duz::runtime_error e("f", 1, duz::ERR_DUZ_RUNTIME);
  // A print function set in f_print_ replaces the whole report, and printing still marks the
  // exception processed.
  e.f_print_ = &custom_print;
  EXPECT_EQ(report(e), "custom");
  EXPECT_TRUE(e.is_processed());
}

TEST(ExceptionReport, ReportKeepsTheStreamsFormatAndMask) {
  duz::runtime_error e = out_of_range(1);
  // The stream is built with failbit in its exception mask; the report must leave that mask as it
  // found it.
  duz::buffer_stream<2048> out(duz::ios_base::failbit);
  duz::ostream& os = out.getStream();
  os.flags(duz::ios_base::hex | duz::ios_base::left);
  os.fill('#');
  os.width(9);
  os << e;
  EXPECT_EQ(os.flags(), duz::ios_base::hex | duz::ios_base::left);
  EXPECT_EQ(os.fill(), '#');
  EXPECT_EQ(os.width(), 9);
  EXPECT_EQ(os.exceptions(), duz::ios_base::failbit);
  // Numbers follow the stream's flags (hex here); the index stays right-aligned.
  EXPECT_EQ(std::string(out.c_str()).substr(0, 22), "exception##1: no.f4243");
}

TEST(ExceptionReport, NestedExceptionAsArgument) {
  duz::runtime_error inner = out_of_range(5);
  duz::runtime_error outer("o.cpp", 9, duz::ERR_DUZ_RUNTIME);
  // An exception given as an argument stores its full report as the argument's text, which starts
  // with its first report line.
  outer << duz::message_argument<exception>("INNER", inner);
  const char* v = outer.get_msgarg_by_name("INNER");
  EXPECT_EQ(std::string(v).substr(0, 38), "exception  1: no.1000003  (a/b.cpp:5)\n");
  outer.mark_processed();
}

TEST(ExceptionReport, ErrorCodeText) {
  duz::buffer_stream<256> out;
  out << duz::error_code(duz::ERR_DUZ_OUTOFRANGE) << ' '
      << duz::error_code(5, duz::generic_category());
  // A registered code prints as its template text, a colon and its number; a category code prints
  // as the category name, a colon and the value.
  EXPECT_STREQ(out.c_str(), "Index $IDX$ out of range [$BEG$, $END$):1000003 generic:5");
}

TEST(ExceptionReport, StreamSinkRendersLeftoverArguments) {
  test::TestAllocator a;
  duz::message_list list(a);
  list.new_message("x");
  list.new_param("N", "5", false);
  // Parameters the template does not use are appended: a named one as "; $N$=5", an unnamed one as
  // ". y", and a value holding a newline as "\n$M$=\n" and then the value on its own lines.
  list.new_param("", "y", false);
  list.new_param("M", "a\nb", false);
  duz::ostringstream os(a);
  list.newest()->expand(os);
  EXPECT_STREQ(os.c_str(), "x; $N$=5. y\n$M$=\na\nb\n");
}

TEST(ExceptionReport, StreamSinkGivesBackTheMaskAndLeavesAGoodStream) {
  test::TestAllocator a;
  duz::message_list list(a);
  list.new_message("x $N$");
  list.new_param("N", "5", false);
  duz::ostringstream os(a);
  // Expansion writes into a stream whose mask throws on bad or fail; afterwards the text is there,
  // the stream is good and the mask is the same.
  os.exceptions(duz::ios_base::badbit | duz::ios_base::failbit);
  list.newest()->expand(os);
  EXPECT_STREQ(os.c_str(), "x 5");
  EXPECT_TRUE(os.good());
  EXPECT_EQ(os.exceptions(), duz::ios_base::badbit | duz::ios_base::failbit);
}

}  // namespace
