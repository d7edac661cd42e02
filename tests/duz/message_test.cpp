/*
 * Checks how a message_node expands its text with named parameters and how message_list chains
 * nodes together. The Node helper allocates one block sized by allocation_size for the text and
 * runs init on it. It then attaches each argument through new_param. On destruction it calls
 * destroy before freeing the block and requires the test allocator to have nothing outstanding, so
 * every case also checks that parameter memory is released. Tests reach the node through
 * operator-> and through expand, which reads a '#'-prefilled buffer and records the count the node
 * returned.
 */
#include "duz/message"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duz/bad_alloc"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using test::TestAllocator;

struct Arg {
  const char* name;
  const char* value;
  bool force;
};

// A message node in a block of its own with the given arguments.
class Node {
 public:
  // init must run on the block before any new_param; each new_param allocates from a_, and a false
  // return fails the test.
  Node(const char* text, std::vector<Arg> args) {
    size_t len = strlen(text);
    block_ = a_.allocate(duz::message_node::allocation_size(len));
    node_ = static_cast<duz::message_node*>(block_);
    node_->init(text, len);
    for (const Arg& x : args) EXPECT_TRUE(node_->new_param(a_, x.name, x.value, x.force));
  }
  // destroy releases the parameters through a_ before the block itself goes; only then can
  // outstanding() reach zero.
  ~Node() {
    node_->destroy(a_);
    a_.deallocate(block_);
    EXPECT_EQ(a_.outstanding(), 0u);
  }
  std::string expand(size_t size = 512) {
    // The buffer has one spare byte past size, and the fill makes unwritten bytes visible rather
    // than zero.
    std::vector<char> buf(size + 1, '#');
    size_t n = node_->expand(buf.data(), size);
    last_count = n;
    // strnlen stops at size, so the spare '#' byte is never part of the result; size 0 reads
    // nothing.
    return std::string(buf.data(), size ? strnlen(buf.data(), size) : 0);
  }
  duz::message_node* operator->() { return node_; }
  size_t last_count = 0;
  // a_ is public so a test can lower its budget to make new_param fail.
  TestAllocator a_;

 private:
  void* block_;
  duz::message_node* node_;
};

// The rows fix the expansion rules. "$A$ $A$" with a single A gives "1 $A$", because each
// placeholder takes a parameter not yet used. A backslash keeps the next character and a lone one
// is dropped. Unused parameters are appended as "; $NAME$=value", or as ". value" when the name is
// empty. Text from an unclosed "$" or a "$$" onward is cut off. A placeholder without a parameter
// stays literal, and a null value expands to nothing.
TEST(MessageExpansion, Table) {
  struct Case {
    const char* text;
    std::vector<Arg> args;
    const char* out;
  } cases[] = {
      {"Allocation failed $REASON$", {{"REASON", "x", false}}, "Allocation failed x"},
      {"a\\$b", {}, "a$b"},
      {"a\\\\b", {}, "a\\b"},
      {"a\\b", {}, "ab"},
      {"$A$ $A$", {{"A", "1", false}}, "1 $A$"},
      {"$A$ $A$", {{"A", "1", false}, {"A", "2", false}}, "1 2"},
      {"$A$", {{"A", "1", false}, {"A", "2", true}}, "2"},
      {"$A$", {{"A", "1", true}, {"A", "2", true}}, "1; $A$=2"},
      {"x", {{"N", "5", false}, {"", "y", false}}, "x; $N$=5. y"},
      {"ab$", {{"N", "5", false}}, "ab; $N$=5"},
      {"ab$$cd", {}, "ab"},
      {"ab$B", {}, "ab"},
      {"$MISSING$ stays", {}, "$MISSING$ stays"},
      {"[$B$|$A$]", {{"A", "a", false}, {"B", "b", false}, {"C", "c", false}}, "[b|a]; $C$=c"},
      {"$AB$", {{"A", "short", false}, {"ABC", "long", false}}, "$AB$; $A$=short; $ABC$=long"},
      {"v=$N$", {{"N", nullptr, false}}, "v="},
      {"", {{"N", "1", false}}, "; $N$=1"},
  };
  // Each row builds its own Node, so the destructor's allocator check runs per row.
  for (const Case& c : cases) {
    Node n(c.text, c.args);
    EXPECT_EQ(n.expand(), c.out) << c.text;
    // A second expansion finds the same arguments for the same placeholders.
    EXPECT_EQ(n.expand(), c.out) << c.text;
  }
}

TEST(MessageExpansion, ByteBufferLimits) {
  Node n("abcdef", {});
  // The text holds at most size-1 characters plus the terminator, while the count is the smaller
  // of size and the expanded length: 5, 6 and 6 for sizes 5, 6 and 7 of "abcdef".
  EXPECT_EQ(n.expand(5), "abcd");
  EXPECT_EQ(n.last_count, 5u);
  EXPECT_EQ(n.expand(6), "abcde");
  EXPECT_EQ(n.last_count, 6u);
  EXPECT_EQ(n.expand(7), "abcdef");
  EXPECT_EQ(n.last_count, 6u);
  char untouched = 'Q';
  // With size 0 nothing is written, not even a terminator.
  EXPECT_EQ(n->expand(&untouched, 0), 0u);
  EXPECT_EQ(untouched, 'Q');
  // A remainder piece that does not fit is dropped whole.
  Node m("ab", {{"NAME", "value", false}});
  EXPECT_EQ(m.expand(6), "ab; $");
}

TEST(MessageExpansion, ListIsReorderedUsedFirst) {
  // After one expansion the used parameter B is first and the unused A sits at prm_last_; lookup
  // by name still finds A, and an unknown name gives null.
  Node n("$B$", {{"A", "a", false}, {"B", "b", false}});
  n.expand();
  EXPECT_STREQ(n->first()->name(), "B");
  EXPECT_STREQ(n->prm_last_->name(), "A");
  EXPECT_STREQ(n->get_param_value_by_name("A"), "a");
  EXPECT_EQ(n->get_param_value_by_name("Z"), nullptr);
}

TEST(MessageNode, NullTextBecomesSpaces) {
  // init works on raw aligned storage; a null text gives msg_length spaces and no parameters.
  alignas(16) char room[64];
  duz::message_node* n = reinterpret_cast<duz::message_node*>(room);
  n->init(nullptr, 3);
  EXPECT_STREQ(n->message(), "   ");
  EXPECT_EQ(n->msg_length(), 3u);
  EXPECT_EQ(n->first(), nullptr);
}

TEST(MessageNode, ParameterBlockHoldsTheValue) {
  // A parameter of value length 0 fits in the struct itself; a 100-byte value needs the bytes from
  // align_ onward plus 101 for the value and its terminator.
  EXPECT_EQ(duz::msg_parameter::allocation_size(0), sizeof(duz::msg_parameter));
  size_t big = duz::msg_parameter::allocation_size(100);
  EXPECT_EQ(big, offsetof(duz::msg_parameter, align_) + 101);
  Node n("t", {});
  // With a zero budget every allocation fails, and new_param reports false instead of throwing.
  n.a_.budget = 0;
  EXPECT_FALSE(n->new_param(n.a_, "X", "y", false));
}

TEST(MessageList, MessagesAndParameters) {
  TestAllocator a;
  {
    duz::message_list l(a);
    // Null or empty text adds no message, so newest() stays null and new_param throws
    // null_pointer.
    l.new_message(nullptr);
    l.new_message("");
    EXPECT_EQ(l.newest(), nullptr);
    try {
      l.new_param("X", "1", false);
      FAIL();
    } catch (const duz::null_pointer& e) {
      EXPECT_STREQ(e.what(), "Message is does not exist. Cannot create parameter");
    }
    l.new_message("first $X$");
    l.new_param("X", "1", false);
    l.new_message("second");
    l.new_param("Y", "2", false);
    const duz::message_node* n = l.newest();
    char buf[64];
    n->expand(buf, sizeof(buf));
    EXPECT_STREQ(buf, "second; $Y$=2");
    // previous walks from newer to older nodes and gives null past the oldest.
    l.previous(n)->expand(buf, sizeof(buf));
    EXPECT_STREQ(buf, "first 1");
    EXPECT_EQ(l.previous(l.previous(n)), nullptr);
    // Under a zero budget the list's new_param and new_message throw bad_alloc instead of
    // returning false.
    a.budget = 0;
    EXPECT_THROW(l.new_param("Z", "3", false), duz::bad_alloc);
    EXPECT_THROW(l.new_message("third"), duz::bad_alloc);
    a.budget = -1;
  }
  // Destroying the list freed every message and parameter it allocated.
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
