/*
 * Tests duz::exception and the data block its copies share. The block is allocated from an
 * allocator and counted by reference. When allocation fails the exception has no data and falls
 * back to a fixed-width text kept per thread. Also covered are message arguments and their text
 * forms, appended messages and chained exceptions, thread safety of counting and chaining, and
 * throwing, registration and unwinding checks. exception_test_access reads the private data
 * pointer and calls the constructor that takes an allocator and a caller. TestAllocator counts
 * blocks and allocations; its budget 0 makes the next allocations fail, 1 lets one through, and -1
 * lifts the limit.
 */
#include "duz/exception"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "duz/ext/buffer_stream"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace duz {
// Reaches the data of an exception for checks of its layout.
class exception_test_access {
 public:
  // Returns the shared data block, which is null when the exception has none.
  static exception_data* data(const exception& e) { return e.p_fst_; }
  // Exposes the constructor that takes an allocator and a caller value; a null caller captures a
  // stack normally.
  static exception make_on(allocator& a, const char* file, int line, const error_code& c,
                           const void* caller) {
    return exception(a, file, line, c, caller);
  }
};
}  // namespace duz

namespace {

using duz::exception;
using duz::exception_test_access;
using test::TestAllocator;

// Writes the message with its arguments filled in, at most 1024 bytes including the terminator.
std::string expand(const duz::message_iterator& it) {
  char buf[1024];
  it.expand(buf, sizeof(buf));
  return buf;
}

std::string first_message(const exception& e) { return expand(e.begin()); }

TEST(Exception, CarriesNumberFileLineAndTemplate) {
  exception e("duz/f.cpp", 42, duz::ERR_DUZ_OUTOFRANGE);
  EXPECT_EQ(e.error_no(), 1000003);
  EXPECT_EQ(e.line(), 42);
  EXPECT_STREQ(e.file(), "duz/f.cpp");
  EXPECT_STREQ(e.what(), "Index $IDX$ out of range [$BEG$, $END$)");
  EXPECT_TRUE(e.is_identified_by(duz::ERR_DUZ_OUTOFRANGE));
  EXPECT_FALSE(e.is_identified_by(duz::ERR_DUZ_RANGE));
  EXPECT_FALSE(e.is_processed());
  // Asking for the first message marks the exception processed, as the next line checks.
  duz::message_iterator it = e.begin();
  EXPECT_TRUE(e.is_processed());
  EXPECT_EQ(it.error_no(), 1000003);
  EXPECT_EQ(it.line(), 42);
  // bad_alloc reports how stack capture went for this node; with no host to save frames it is
  // STACK_ERROR.
  EXPECT_EQ(it.bad_alloc(), int(duz::exception_node::STACK_ERROR));  // no host: no stack
  EXPECT_TRUE(it.next() == e.end());
  void** frames = nullptr;
  // No frames were saved, so the count is 0.
  EXPECT_EQ(e.stack_trace(&frames), 0u);
}

TEST(Exception, DataStartsOn16ByteBoundaryWithinItsBlock) {
  TestAllocator a;
  {
    exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
    duz::exception_data* d = exception_test_access::data(e);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
    // offset_ is the distance from the allocated block's start back from the aligned data, so the
    // block start is found by subtracting it.
    EXPECT_LT(d->offset_, 16u);
    // blocks maps each live block's start to its size, so count is 1 only if d - offset_ is
    // exactly a block start.
    EXPECT_EQ(a.blocks.count(reinterpret_cast<char*>(d) - d->offset_), 1u);
    // Structure, text "Runtime error" (13 + NUL rounded to 16) and 15 bytes of slack.
    EXPECT_EQ(a.blocks[reinterpret_cast<char*>(d) - d->offset_],
              sizeof(duz::exception_data) + 16 + 15);
    // Marked processed before it goes out of scope, as in every test that builds its own
    // exception.
    e.mark_processed();
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(Exception, CallerSuppressionSkipsTheStack) {
  TestAllocator a;
  exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME,
                                               exception::CALLER_SUPPRESS_STACK_TRACE);
  EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::STACK_SUPPRESS));
  // One allocation, the data block, shows no stack buffer was requested when the caller suppresses
  // the stack.
  EXPECT_EQ(a.allocations, 1u);  // no stack buffer was even tried
}

TEST(Exception, WithoutDataUsesFallBackTextAndNeverEqualsACopy) {
  TestAllocator a;
  // With no budget the data block cannot be allocated, so the exception is built without data.
  a.budget = 0;
  exception e = exception_test_access::make_on(a, "dir/file.cpp", 321, duz::ERR_DUZ_NOMEMORY, nullptr);
  EXPECT_EQ(exception_test_access::data(e), nullptr);
  EXPECT_EQ(e.error_no(), 1000002);
  EXPECT_EQ(e.line(), 321);
  EXPECT_STREQ(e.file(), "dir/file.cpp");
  // what() returns the fall-back text built from number, file and line.
  EXPECT_STREQ(e.what(), duz::getBadAllocMsg(1000002, "dir/file.cpp", 321));
  exception copy(e);
  // Exceptions without data never compare equal, not even to themselves, so == and != give
  // opposite answers here.
  EXPECT_FALSE(copy == e);
  EXPECT_TRUE(copy != e);
  EXPECT_FALSE(e == e);
  EXPECT_TRUE(e.begin() == e.end());
  EXPECT_FALSE(e.is_processed());
  e << duz::msgarg_text("A", "1", false);  // ignored
  e.append_message("f", 1, 2, "m");       // ignored
  // Without data, arguments and appended messages are dropped and every lookup gives "".
  EXPECT_STREQ(e.get_msgarg_by_name("A"), "");
}

TEST(Exception, FallBackTextFields) {
  const std::string blank_number(11, ' ');
  struct Case {
    int err_no;
    std::string file;
    int line;
    std::string number_field, file_field, line_field;
  } cases[] = {
      {1000002, "f.cpp", 12, "    1000002", std::string(59, ' ') + "f.cpp", "    12"},
      {0, "a", 0, blank_number, std::string(63, ' ') + "a", "      "},
      {-5, std::string(36, 'x') + std::string(64, 'y'), 999999, "         -5", std::string(64, 'y'),
       "999999"},
      {INT_MIN, "", 1234567, "-2147483648", std::string(64, ' '), "234567"},
  };
  for (const Case& c : cases) {
    // Layout traced: 15 bytes of "exception: no. ", the number right-aligned in 11, " (", the file
    // right-aligned in 64 keeping its last 64 characters, ":", the line in 6 keeping its last 6
    // digits (1234567 gives "234567"), and a 65-byte tail, 164 in all; a zero number or line is
    // left blank.
    std::string t = duz::getBadAllocMsg(c.err_no, c.file.c_str(), c.line);
    ASSERT_EQ(t.size(), 164u);
    EXPECT_EQ(t.substr(0, 15), "exception: no. ");
    EXPECT_EQ(t.substr(15, 11), c.number_field) << c.err_no;
    EXPECT_EQ(t.substr(26, 2), " (");
    EXPECT_EQ(t.substr(28, 64), c.file_field);
    EXPECT_EQ(t.substr(92, 1), ":");
    EXPECT_EQ(t.substr(93, 6), c.line_field);
    EXPECT_EQ(t.substr(99), "). No further info because of bad allocation in exception object.");
  }
}

TEST(Exception, FallBackTextIsPerThread) {
  // Each thread writes into its own buffer: the pointers differ and the main thread's text still
  // holds "main:" after the other thread wrote.
  const char* mine = duz::getBadAllocMsg(1, "main", 1);
  std::string other;
  const char* theirs = nullptr;
  std::thread t([&] {
    theirs = duz::getBadAllocMsg(2, "thread", 2);
    other = theirs;
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_NE(std::string(mine).find("main:"), std::string::npos);
  EXPECT_NE(other.find("thread:"), std::string::npos);
}

TEST(Exception, CopiesShareDataAndAssignmentDropsTheOld) {
  TestAllocator a;
  {
    exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
    exception f = exception_test_access::make_on(a, "g", 2, duz::ERR_DUZ_LOGIC, nullptr);
    EXPECT_EQ(a.outstanding(), 2u);
    exception c(e);
    EXPECT_TRUE(c == e);
    // counter_ is the reference count; the copy c raised it from 1 to 2.
    EXPECT_EQ(exception_test_access::data(e)->pc_.parts_.counter_, 2u);
    // Assigning f drops c's reference to e's data, so e's count falls back to 1.
    c = f;
    EXPECT_TRUE(c == f);
    EXPECT_EQ(exception_test_access::data(e)->pc_.parts_.counter_, 1u);
    // Self-assignment leaves c on f's data.
    c = c;
    EXPECT_TRUE(c == f);
    e.mark_processed();
    f.mark_processed();
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

uint32_t holders(const exception& e) { return exception_test_access::data(e)->pc_.parts_.counter_; }

TEST(Exception, CopyIntoSlotSharesDataAndReplacesWhatTheSlotHeld) {
  TestAllocator a;
  {
    duz::auto_object<exception> slot;
    exception e = exception_test_access::make_on(a, "src/one.cpp", 7, duz::ERR_DUZ_RUNTIME, nullptr);
    e << duz::msgarg_text("NAME", "value", false);
    {
      duz::logic_error other("g", 2, duz::ERR_DUZ_LOGIC, nullptr);
      // copy puts a new exception in the slot sharing other's data; that reference keeps the data
      // alive after other is gone.
      other.copy(slot);
      other.mark_processed();
    }
    // The slot kept the other exception's data alive on its own reference.
    ASSERT_TRUE(slot.is_valid());
    EXPECT_EQ(slot->error_no(), duz::ERR_DUZ_LOGIC.error_no());
    // Whatever the source's type, the slot holds a plain exception.
    EXPECT_EQ(typeid(*slot), typeid(exception));  // always the plain class

    exception& c = e.copy(slot);
    EXPECT_EQ(&c, slot.get());
    EXPECT_TRUE(c == e);
    EXPECT_EQ(holders(e), 2u);
    EXPECT_EQ(c.error_no(), e.error_no());
    EXPECT_EQ(c.line(), 7);
    EXPECT_STREQ(c.file(), e.file());
    EXPECT_STREQ(c.what(), e.what());
    EXPECT_STREQ(c.get_msgarg_by_name("NAME"), "value");
    // Copying the same data into a slot that already holds it adds no reference; the count stays
    // 2.
    EXPECT_EQ(&e.copy(slot), slot.get());  // again: one reference, not two
    EXPECT_EQ(holders(e), 2u);
    // Copying the slot's own object into its slot returns that object and changes nothing.
    EXPECT_EQ(&c.copy(slot), &c);  // the slot's own object into its slot
    EXPECT_EQ(holders(e), 2u);
    // Resetting the slot drops its reference, leaving only e's.
    slot.reset();
    EXPECT_EQ(holders(e), 1u);
    size_t blocks = a.outstanding();
    // Copying into an empty slot shares e's data and allocates no new block.
    e.copy(slot);
    EXPECT_EQ(a.outstanding(), blocks);  // shares: nothing is allocated
    e.mark_processed();
  }
  // The slot went last, with the last reference.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(Exception, CopyOfExceptionWithoutDataKeepsNumberFileAndLine) {
  TestAllocator a;
  a.budget = 0;
  exception e = exception_test_access::make_on(a, "src/none.cpp", 9, duz::ERR_DUZ_RUNTIME, nullptr);
  ASSERT_EQ(exception_test_access::data(e), nullptr);
  duz::auto_object<exception> slot;
  exception& c = e.copy(slot);
  EXPECT_EQ(exception_test_access::data(c), nullptr);
  EXPECT_EQ(c.error_no(), e.error_no());
  EXPECT_EQ(c.line(), 9);
  EXPECT_STREQ(c.file(), e.file());
  // The copy has number, file and line but no data, so like any exception without data it never
  // compares equal.
  EXPECT_FALSE(c == e);
}

TEST(Exception, ArgumentsAreMatchedByNameOnFirstNodes) {
  exception e("f", 1, duz::ERR_DUZ_OUTOFRANGE);
  e << duz::message_argument<int>("IDX", 5) << duz::message_argument<int>("BEG", 0)
    << duz::message_argument<int>("END", 3);
  // Arguments are matched to the template's $NAME$ placeholders by name.
  EXPECT_EQ(first_message(e), "Index 5 out of range [0, 3)");
  EXPECT_STREQ(e.get_msgarg_by_name("BEG"), "0");
  // An empty or null name, or one with no argument, gives "".
  EXPECT_STREQ(e.get_msgarg_by_name(""), "");
  EXPECT_STREQ(e.get_msgarg_by_name(nullptr), "");
  EXPECT_STREQ(e.get_msgarg_by_name("NONE"), "");
  // Arguments of an appended message are not looked at.
  e.append_message("g", 2, 7, "More $M$");
  e << duz::msgarg_text("M", "x", false);
  // get_msgarg_by_name searches only the first message, so M is not found there, though the second
  // message expands with it.
  EXPECT_STREQ(e.get_msgarg_by_name("M"), "");
  duz::message_iterator it = e.begin();
  ++it;
  EXPECT_EQ(expand(it), "More x");
  EXPECT_EQ(it.error_no(), 7);
}

TEST(Exception, ArgumentValueTexts) {
  struct Case {
    std::function<void(exception&)> add;
    const char* value;
  } cases[] = {
      {[](exception& e) { e << duz::message_argument<int>("V", 255, true); }, "0xff"},
      {[](exception& e) { e << duz::message_argument<int>("V", -1, true); }, "0xffffffff"},
      {[](exception& e) { e << duz::message_argument<int>("V", INT_MIN); }, "-2147483648"},
      {[](exception& e) { e << duz::message_argument<unsigned>("V", 4000000000u); }, "4000000000"},
      {[](exception& e) { e << duz::message_argument<long long>("V", LLONG_MIN); }, "-9223372036854775808"},
      {[](exception& e) { e << duz::message_argument<unsigned long long>("V", ULLONG_MAX, true); },
       "0xffffffffffffffff"},
      {[](exception& e) { e << duz::message_argument<unsigned long long>("V", 0, true); }, "0x0"},
      {[](exception& e) { e << duz::message_argument<char>("V", 'x'); }, "x"},
      {[](exception& e) { e << duz::message_argument<char>("V", 'x', true); }, "0x78"},
      {[](exception& e) { e << duz::message_argument<unsigned char>("V", 200, true); }, "0xc8"},
      {[](exception& e) { e << duz::message_argument<bool>("V", true); }, "true"},
      {[](exception& e) { e << duz::message_argument<bool>("V", false); }, "false"},
      {[](exception& e) { e << duz::message_argument<bool>("V", true, true); }, "1"},
      {[](exception& e) { e << duz::message_argument<bool>("V", false, true); }, "0"},
      {[](exception& e) { e << duz::msgarg_ptr("V", reinterpret_cast<const void*>(4660)); },
       "0x0000000000001234"},
      {[](exception& e) { e << duz::msgarg_text("V", "AB", true); }, "41 42"},
      {[](exception& e) { e << duz::msgarg_text("V", "", true); }, ""},
      {[](exception& e) { e << duz::msgarg_text("V", "plain", false); }, "plain"},
      // Twelve significant digits as the library's dtoa writes them.
      {[](exception& e) { e << duz::message_argument<double>("V", 0.5); }, "0.500000000000"},
      {[](exception& e) { e << duz::message_argument<double>("V", -2.5); }, "-2.50000000000"},
      {[](exception& e) { e << duz::message_argument<float>("V", 1234.5f); }, "1234.50000000"},
      {[](exception& e) { e << duz::message_argument<float>("V", 0.0f / 0.0f); }, "NaN"},
  };
  // Each case gets a fresh exception so the argument V is the only one present.
  for (const Case& c : cases) {
    exception e("f", 1, duz::ERR_DUZ_RUNTIME);
    c.add(e);
    EXPECT_STREQ(e.get_msgarg_by_name("V"), c.value);
  }
}

TEST(Exception, HexTextShowsAtMost341Bytes) {
  std::string text(400, 'A');
  exception e("f", 1, duz::ERR_DUZ_RUNTIME);
  e << duz::msgarg_text("V", text.c_str(), true);
  std::string v = e.get_msgarg_by_name("V");
  // Each byte shows as two hex digits and a space, and the last space is dropped: 341 * 3 - 1 =
  // 1022 characters for 400 input bytes.
  EXPECT_EQ(v.size(), 341u * 3 - 1);
  EXPECT_EQ(v.substr(0, 6), "41 41 ");
}

TEST(Exception, NullTextAddsNoArgumentReplaceWins) {
  exception e("f", 1, duz::ERR_DUZ_NOMEMORY);
  // A null text adds no argument at all, so the first message has no first argument.
  e << duz::msgarg_text("REASON", nullptr, false);
  EXPECT_EQ(e.begin().first(), nullptr);
  // msgrpl_text replaces the value of the existing REASON argument, so "new" is what the message
  // shows.
  e << duz::msgarg_text("REASON", "old", false) << duz::msgrpl_text("REASON", "new", false);
  EXPECT_EQ(first_message(e), "Allocation failed new");
}

TEST(Exception, FailedArgumentStopsFurtherMessages) {
  TestAllocator a;
  exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
  // Budget 0 after the data block exists makes the argument's allocation fail; the node records
  // PARAM_FAILED.
  a.budget = 0;
  e << duz::msgarg_text("A", "x", false);
  EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::PARAM_FAILED));
  // Even with the limit lifted, the message and argument added after the failure are dropped:
  // there is still one node and it has no argument.
  a.budget = -1;
  e.append_message("g", 2, 3, "later");
  e << duz::msgarg_text("B", "y", false);
  EXPECT_TRUE(e.begin().next() == e.end());
  EXPECT_EQ(e.begin().first(), nullptr);
}

TEST(Exception, FailedMessageIsRecorded) {
  TestAllocator a;
  exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
  // The appended message cannot be allocated, and the node records MESSAGE_FAILED.
  a.budget = 0;
  e.append_message("g", 2, 3, "lost");
  EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::MESSAGE_FAILED));
  a.budget = -1;
  // Once a message has failed, a later message added through operator<< is dropped as well.
  e << duz::error_message("h", 3, 4, "also lost");
  EXPECT_TRUE(e.begin().next() == e.end());
}

// Without a host the capture saves nothing: the buffer goes back and the
// node says STACK_ERROR; without memory for the buffer it says STACK_FAILED.
TEST(Exception, WithoutHostTheStackBufferGoesBack) {
  TestAllocator a;
  {
    exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
    EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::STACK_ERROR));
    // Only the data block remains; the stack buffer was given back.
    EXPECT_EQ(a.outstanding(), 1u);
  }
  // One allocation succeeds, for the data block, so the stack buffer's allocation fails and the
  // node records STACK_FAILED, which the report then names.
  a.budget = 1;  // the data block only
  exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
  EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::STACK_FAILED));
  a.budget = -1;
  duz::buffer_stream<1024> out;
  out.getStream() << e;
  EXPECT_NE(std::string(out.c_str()).find(
                "NO exception throw location recorded. Allocation of stack data failed."),
            std::string::npos)
      << out.c_str();
}

TEST(Exception, AppendedExceptionsChainAndDieWithTheFirst) {
  TestAllocator a;
  {
    exception first = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
    {
      exception second = exception_test_access::make_on(a, "g", 2, duz::ERR_DUZ_LOGIC, nullptr);
      exception third = exception_test_access::make_on(a, "h", 3, duz::ERR_DUZ_RANGE, nullptr);
      // operator<< and append_exp both append, so the chain is first, second (1000014), third
      // (1000012).
      first << second;
      first.append_exp(third);
      // Already hanging on a chain, or the same data: nothing changes.
      exception other = exception_test_access::make_on(a, "i", 4, duz::ERR_DUZ_DOMAIN, nullptr);
      // second already hangs on first's chain, so other gains nothing; its get_next returns an
      // exception without data, whose number is -2.
      other.append_exp(second);
      first.append_exp(first);
      // A copy shares first's data, so appending it is ignored just like appending first itself.
      first.append_exp(exception(first));
      EXPECT_EQ(other.get_next().error_no(), -2);  // no data
      other.mark_processed();
    }
    exception n = first.get_next();
    EXPECT_EQ(n.error_no(), 1000014);
    exception m = n.get_next();
    EXPECT_EQ(m.error_no(), 1000012);
    EXPECT_EQ(m.line(), 3);
    EXPECT_EQ(m.get_next().error_no(), -2);
    // The chain keeps second's and third's blocks alive beside first's; other's block went with
    // its scope.
    EXPECT_EQ(a.outstanding(), 3u);
  }
  // Destroying first freed the whole chain.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(Exception, ChainAppendIsSafeAcrossThreads) {
  exception root("f", 1, duz::ERR_DUZ_RUNTIME);
  const int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&root, t] {
      for (int i = 0; i < kEach; ++i) {
        exception e("g", t * 1000 + i, duz::ERR_DUZ_LOGIC);
        e.mark_processed();
        const_cast<exception&>(root).append_exp(e);
      }
    });
  for (auto& t : threads) t.join();
  int count = 0;
  for (exception n = root.get_next(); n.error_no() != -2; n = n.get_next()) ++count;
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(Exception, SharedDataCountIsExactUnderThreads) {
  TestAllocator a;
  {
    exception e = exception_test_access::make_on(a, "f", 1, duz::ERR_DUZ_RUNTIME, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&e] {
        for (int i = 0; i < 2000; ++i) {
          // Copies are made and destroyed concurrently; afterwards counter_ must be back to 1 and
          // pointer_ must read 0.
          exception copy(e);
          exception other(copy);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(exception_test_access::data(e)->pc_.parts_.counter_, 1u);
    EXPECT_EQ(exception_test_access::data(e)->pc_.parts_.pointer_, 0u);
    e.mark_processed();
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

struct Returns : exception {
  // do_throw returns instead of throwing, which tThrow does not allow.
  Returns() : exception("f", 1, duz::ERR_DUZ_RUNTIME) {}
  void do_throw() const override {}
};

TEST(ExceptionDeathTest, ThrowThatReturnsEndsTheProcess) {
  EXPECT_DEATH(
      {
        Returns r;
        duz::tThrow(r);
      },
      "\\]: Throwing an exception returned, aborting");
}

TEST(Exception, ThrowKeepsTheDynamicType) {
  try {
    // tThrow throws the out_of_range itself, so a catch by logic_error still sees the derived
    // type, and throwing does not mark the exception processed.
    duz::tThrow(duz::out_of_range("f", 1, 5, 0, 3));
  } catch (const duz::logic_error& e) {
    EXPECT_NE(dynamic_cast<const duz::out_of_range*>(&e), nullptr);
    EXPECT_FALSE(e.is_processed());
    EXPECT_EQ(first_message(e), "Index 5 out of range [0, 3)");
  }
}

TEST(Exception, WithoutHostNothingIsRegistered) {
  exception e("f", 1, duz::ERR_DUZ_RUNTIME);
  // Without a host, registering on the thread leaves nothing registered, and unregistering is
  // harmless.
  e.register_on_thread();
  EXPECT_EQ(e.get_next_registered(), nullptr);
  EXPECT_EQ(exception::get_first_registered(), nullptr);
  e.unregister_on_thread();
  e.mark_processed();
}

TEST(Exception, ScopeHelperOutsideUnwinding) {
  duz::exception_scope_helper<true> h;
  // Saved and checked outside any unwinding, so no new exception is pending and the check does not
  // end the process.
  h.save_state();
  EXPECT_FALSE(h.is_new_exception_pending());
  h.check_state();
  EXPECT_FALSE(duz::uncaught_exception());
  duz::uncaught_exception_check(false);
}

TEST(ExceptionDeathTest, UnhandledCheckWhileUnwindingEndsTheProcess) {
  struct Checker {
    // The destructor runs while throw 1 unwinds, so uncaught_exception_check(false) sees an
    // exception in flight and ends the process with the expected message.
    ~Checker() { duz::uncaught_exception_check(false); }
  };
  EXPECT_DEATH(
      {
        try {
          Checker c;
          throw 1;
        } catch (int) {
        }
      },
      "Unknown unhandled exception in critical scope detected: 0xf4241");
}

}  // namespace
