// The host of the duz_host_tests program: allocators that record their
// traffic and handlers that keep what the library hands them.
#ifndef TESTS_DUZ_TEST_HOST_H
#define TESTS_DUZ_TEST_HOST_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duz/exception"
#include "duz/import"
#include "test_allocator.h"

namespace test {

using test::TestAllocator;

// Keeps each thread's stack of registered exceptions, as a host does.
class TestHandlers : public duz_extern::unhandled,
                     public duz_extern::stacktrace,
                     public duz_extern::out_of_memory,
                     public duz_extern::forgotten,
                     public duz_extern::caught {
 public:
  // One slot per thread: register_exception stores the pointer, unregister_exception sets it to
  // null whichever exception it names, and get_registered_exception returns the slot; the handler
  // object itself holds no per-thread state.
  static inline thread_local const duz::exception* top = nullptr;
  std::vector<int> unhandled_numbers;
  int recent = 0;
  int oom = 0;
  int forgotten_count = 0;
  int forgotten_number = 0;
  int caught_count = 0;
  unsigned frames_to_save = 3;

  // Error numbers of unhandled exceptions, in the order they are reported.
  void unhandled_exception(const duz::exception& e) override {
    unhandled_numbers.push_back(e.error_no());
  }
  bool is_test_handler() const override { return true; }
  void add_recent_exception(const duz::exception&) override { ++recent; }
  void register_exception(const duz::exception& e) override { top = &e; }
  void unregister_exception(const duz::exception&) override { top = nullptr; }
  const duz::exception* get_registered_exception() const override { return top; }
  // Prints the location and message to stderr, then ends the process with ::abort, so no test runs
  // past a host abort.
  void abort(const char* file, int line, const char* msg) override {
    fprintf(stderr, "HOST ABORT %s:%d: %s\n", file, line, msg);
    ::abort();
  }
  unsigned save_stack_trace(void** frames, unsigned max, const void*) override {
    // Writes min(frames_to_save, max) entries valued 0x1000 upward: with the default 3 and max 8
    // it returns 3 frames 0x1000, 0x1001, 0x1002; with max 2 it returns 2.
    unsigned n = frames_to_save < max ? frames_to_save : max;
    for (unsigned i = 0; i < n; ++i) frames[i] = reinterpret_cast<void*>(uintptr_t(0x1000 + i));
    return n;
  }
  void* save_stack_trace_debug(const void*) override { return nullptr; }
  bool is_handle_debug_active() override { return false; }
  // Frames handed to print_stack_trace, one entry per call.
  std::vector<std::vector<void*> > printed_stacks;
  void print_stack_trace(duz::ostream*, void** frames, unsigned count) override {
    // Copies the frames, since the caller's array need not outlive the call; the single-pointer
    // overload below records nothing.
    printed_stacks.emplace_back(frames, frames + count);
  }
  void print_stack_trace(duz::ostream*, void*) override {}
  void out_of_memory_exception(const duz::exception&) override { ++oom; }
  void forgotten_exception(const duz::exception& e) override {
    ++forgotten_count;
    // Only the most recent forgotten exception's number is kept; forgotten_count tells how many
    // arrived.
    forgotten_number = e.error_no();
  }
  // Each caught exception as its number and its expanded messages.
  struct Caught {
    int number;
    std::vector<std::string> messages;
  };
  std::vector<Caught> caught;
  void caught_exception(const duz::exception& e) override {
    ++caught_count;
    Caught c{e.error_no(), {}};
    // One string per message, in the order the exception's iterator yields them, each expanded
    // into a 512-byte local buffer before it is copied.
    for (duz::message_iterator it = e.begin(); it != e.end(); ++it) {
      char buf[512];
      it.expand(buf, sizeof buf);
      c.messages.push_back(buf);
    }
    caught.push_back(c);
  }
};

// global serves every general-purpose request (composite, allocate-only, null and per-module
// adaptor), emergency serves both emergency requests, and exceptions and locale serve only their
// own, so a test can set a budget or read counts on one allocator and see which path the library
// took.
class TestHost : public duz_extern::import_provider {
 public:
  TestAllocator global{"HostGlobal"};
  TestAllocator exceptions{"HostExceptions"};
  TestAllocator emergency{"HostEmergency"};
  TestAllocator locale{"HostLocale"};
  TestHandlers handlers;
  const void* adaptor_module = nullptr;
  int strlen_calls = 0;
  uintptr_t aux[2] = {0, 0};

  duz::allocator& emergency_allocator() override { return emergency; }
  duz::allocator& global_allocator() override { return global; }
  duz::allocator& composite_allocator() override { return global; }
  duz::allocator& allocate_only_allocator() override { return global; }
  duz::allocator& null_allocator() override { return global; }
  duz::allocator& exception_allocator() override { return exceptions; }
  duz::allocator& emergency_exception_allocator() override { return emergency; }
  duz::allocator& adp_allocator(const void* module) override {
    // Only the module of the most recent request is kept.
    adaptor_module = module;
    return global;
  }
  duz::allocator& locale_allocator() override { return locale; }
  duz_extern::unhandled& unhandled_callback() override { return handlers; }
  duz_extern::out_of_memory& out_of_memory_callback() override { return handlers; }
  duz_extern::forgotten& forgotten_callback() override { return handlers; }
  duz_extern::caught& caught_callback() override { return handlers; }
  duz_extern::stacktrace& stacktrace_callback() override { return handlers; }
  // Any use of standard I/O through this host ends the process.
  duz_extern::standard_io& standard_io_callback() override { std::abort(); }
  size_t faultprot_strlen(const char* text) override {
    ++strlen_calls;
    return strlen(text);
  }
  size_t faultprot_strncpy(char* dst, const char* src, size_t n) override {
    // strncpy writes exactly n characters, padding with zeros after a shorter source, and n is
    // returned either way.
    strncpy(dst, src, n);
    return n;
  }
  const void* get_aux_vector() override { return aux; }
};

// The one host of the program (host_test.cpp defines it).
TestHost& host();
// Every caller gets the handlers of the single host, so counts recorded by earlier tests in the
// program are still there.
inline TestHandlers& handlers() { return host().handlers; }

}  // namespace test

#endif
