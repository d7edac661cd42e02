/*
 * Tests the duz tree containers, a set and a map, under both balancing policies. Each test fills a
 * container and compares it with std::set or std::map. Most tests also walk the raw nodes from the
 * header, whose parent_ is the root and whose left_ and right_ are the smallest and largest nodes,
 * or the header itself when the tree is empty. The checkSubtree overloads are picked by a null
 * pointer of the policy type and check that policy's rules. A TestAllocator counts outstanding
 * nodes, so the tests can check that every node is freed after erase, clear and failed inserts.
 */
#include "duz/tree"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "container_test_util.h"
#include "duz/bad_alloc"
#include "duz/map"
#include "duz/set"
#include "duz/stdexcept"
#include "test_allocator.h"

namespace {

using duz::tree_node_base;
using test::TestAllocator;
using test::Tracked;

// RB and AVL are the two balancing policies passed as the third argument of duz::set; each carries
// its own constants for node balance words and for the header mark.
typedef duz::rb_tree_balancier RB;
typedef duz::avl_tree_balancier AVL;

template <class Balance>
using IntSet = duz::set<int, duz::less<int>, Balance>;

// The cast holds only for nodes of an int tree. It must never be applied to the header, which
// carries no value.
int keyOf(const tree_node_base* n) { return static_cast<const duz::tree_node<int>*>(n)->value_; }

// Checks links, order and the policy's rules below n; returns the black
// height (red-black) or the height (AVL).
int checkSubtree(const tree_node_base* n, const tree_node_base* parent, RB*) {
  // An empty subtree counts as one black level, so a single black node returns 1 + 1 = 2 and a red
  // leaf returns 1.
  if (n == nullptr) return 1;
  EXPECT_EQ(n->parent_, parent);
  EXPECT_TRUE(n->balance_ == RB::RBTreeColor_RED || n->balance_ == RB::RBTreeColor_BLACK);
  // No red node may have a red child; a missing child counts as black.
  if (n->balance_ == RB::RBTreeColor_RED) {
    EXPECT_TRUE(n->left_ == nullptr || n->left_->balance_ == RB::RBTreeColor_BLACK);
    EXPECT_TRUE(n->right_ == nullptr || n->right_->balance_ == RB::RBTreeColor_BLACK);
  }
  if (n->left_) { EXPECT_LT(keyOf(n->left_), keyOf(n)); }
  if (n->right_) { EXPECT_GT(keyOf(n->right_), keyOf(n)); }
  // The null pointer argument carries no data; its type only picks the red-black overload for the
  // recursion.
  int l = checkSubtree(n->left_, n, static_cast<RB*>(nullptr));
  int r = checkSubtree(n->right_, n, static_cast<RB*>(nullptr));
  EXPECT_EQ(l, r) << "black heights differ below " << keyOf(n);
  // Equal black heights on both sides are checked above; only a black node adds its own level on
  // the way up.
  return l + (n->balance_ == RB::RBTreeColor_BLACK ? 1 : 0);
}

int checkSubtree(const tree_node_base* n, const tree_node_base* parent, AVL*) {
  // An empty subtree has height 0, so a leaf returns 1 and must hold a balance word of 1 - 1 = 0.
  if (n == nullptr) return 0;
  EXPECT_EQ(n->parent_, parent);
  if (n->left_) { EXPECT_LT(keyOf(n->left_), keyOf(n)); }
  if (n->right_) { EXPECT_GT(keyOf(n->right_), keyOf(n)); }
  int l = checkSubtree(n->left_, n, static_cast<AVL*>(nullptr));
  int r = checkSubtree(n->right_, n, static_cast<AVL*>(nullptr));
  // The balance word must equal right height minus left height. For example, a node whose only
  // child is a right leaf has r = 1 and l = 0, so it must hold 1.
  EXPECT_EQ(n->balance_, r - l) << "balance word wrong at " << keyOf(n);
  return std::max(l, r) + 1;
}

// The whole tree against the reference: header links, rules, in-order
// sequence forwards and backwards.
template <class Balance>
void checkTree(const IntSet<Balance>& s, const std::set<int>& ref) {
  // The header is the sentinel that end() points at; all checks on the whole tree start from its
  // links.
  const tree_node_base& h = s.tree().header();
  ASSERT_EQ(s.size(), ref.size());
  ASSERT_TRUE(Balance::is_head(&h));
  // An empty tree has no root, and both extreme links loop back to the header itself.
  if (ref.empty()) {
    EXPECT_EQ(h.parent_, nullptr);
    EXPECT_EQ(h.left_, &h);
    EXPECT_EQ(h.right_, &h);
    return;
  }
  ASSERT_NE(h.parent_, nullptr);
  EXPECT_EQ(h.parent_->parent_, &h);
  // Only the red-black rules require a black root; AVL roots carry a balance word instead.
  if (std::is_same<Balance, RB>::value) { EXPECT_EQ(h.parent_->balance_, RB::RBTreeColor_BLACK); }
  EXPECT_EQ(keyOf(h.left_), *ref.begin());
  EXPECT_EQ(keyOf(h.right_), *ref.rbegin());
  // Passing a null Balance pointer selects the checkSubtree overload for this policy at compile
  // time.
  checkSubtree(h.parent_, &h, static_cast<Balance*>(nullptr));
  std::vector<int> fwd;
  for (auto it = s.begin(); it != s.end(); ++it) fwd.push_back(*it);
  EXPECT_EQ(fwd, std::vector<int>(ref.begin(), ref.end()));
  std::vector<int> back;
  // Decrementing from end() has to step from the header to its right_ link. This checks the
  // backward walk through the sentinel.
  auto it = s.end();
  while (it != s.begin()) back.push_back(*--it);
  EXPECT_EQ(back, std::vector<int>(ref.rbegin(), ref.rend()));
}

template <class Balance>
class TreeBalancing : public ::testing::Test {};
// Every TYPED_TEST below runs once with the red-black policy and once with the AVL policy.
typedef ::testing::Types<RB, AVL> Policies;
TYPED_TEST_SUITE(TreeBalancing, Policies);

TYPED_TEST(TreeBalancing, RandomInsertsAndErasesKeepTheRules) {
  TestAllocator a;
  {
    IntSet<TypeParam> s(a);
    std::set<int> ref;
    // A fixed seed makes a failure repeat at the same step on every run.
    std::mt19937 rng(12345);
    for (int step = 0; step < 3000; ++step) {
      // Drawing 3000 keys from only 400 values forces many duplicate inserts and many erases of
      // absent keys. Both must report the same outcome as std::set.
      int k = static_cast<int>(rng() % 400);
      // About two steps in three insert, so the tree keeps growing while erases are mixed in.
      if (rng() % 3 != 0) {
        bool inserted = s.insert(k).second;
        EXPECT_EQ(inserted, ref.insert(k).second);
      } else {
        EXPECT_EQ(s.erase(k), ref.erase(k));
      }
      checkTree(s, ref);
      // The test stops at the first broken step, so one damaged tree does not repeat its failures
      // for the remaining steps.
      if (::testing::Test::HasFailure()) FAIL() << "at step " << step;
    }
    // Drain in random order down to the empty tree.
    std::vector<int> keys(ref.begin(), ref.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int k : keys) {
      // The drain erases by iterator, while the loop above erased by key. Both erase paths are
      // covered.
      s.erase(s.find(k));
      ref.erase(k);
      checkTree(s, ref);
    }
    // Once every key is gone, each node allocated along the way must have been returned.
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

TYPED_TEST(TreeBalancing, AscendingAndDescendingRunsStayBalanced) {
  TestAllocator a;
  IntSet<TypeParam> s(a);
  std::set<int> ref;
  // Sorted inserts leave a tree without balancing as one long chain. Both runs must still pass the
  // height and colour checks.
  for (int k = 0; k < 256; ++k) s.insert(k), ref.insert(k);
  for (int k = -1; k > -256; --k) s.insert(k), ref.insert(k);
  checkTree(s, ref);
}

TYPED_TEST(TreeBalancing, ErasingTheOnlyNodeEmptiesTheHeader) {
  TestAllocator a;
  IntSet<TypeParam> s(a);
  // With one node, that node is root, minimum and maximum at once. Erasing it must reset all three
  // header links.
  s.insert(7);
  s.erase(s.begin());
  const tree_node_base& h = s.tree().header();
  EXPECT_EQ(h.parent_, nullptr);
  EXPECT_EQ(h.left_, &h);
  EXPECT_EQ(h.right_, &h);
  EXPECT_TRUE(s.begin() == s.end());
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(RedBlackTree, OneTwoThreeGivesABlackRootWithRedChildren) {
  TestAllocator a;
  IntSet<RB> s(a);
  // Inserting 1, 2, 3 in ascending order forces a rotation that leaves 2 at the root.
  for (int k : {1, 2, 3}) s.insert(k);
  const tree_node_base& h = s.tree().header();
  const tree_node_base* root = h.parent_;
  EXPECT_EQ(keyOf(root), 2);
  EXPECT_EQ(root->balance_, RB::RBTreeColor_BLACK);
  EXPECT_EQ(root->left_->balance_, RB::RBTreeColor_RED);
  EXPECT_EQ(root->right_->balance_, RB::RBTreeColor_RED);
  EXPECT_EQ(keyOf(h.left_), 1);
  EXPECT_EQ(keyOf(h.right_), 3);
  // The header keeps the RB header mark in its balance word rather than a colour, which is how
  // is_head tells it apart.
  EXPECT_EQ(h.balance_, RB::RBTreeHead);
}

TEST(RedBlackTree, SuccessorTakesTheErasedNodesPlaceAndColour) {
  TestAllocator a;
  IntSet<RB> s(a);
  std::set<int> ref;
  // In this shape 50 has two children, and its in-order successor is 60, which has 65 as its right
  // child. Erasing 50 must move 60 into the root position.
  for (int k : {50, 30, 70, 20, 40, 60, 80, 65}) s.insert(k), ref.insert(k);
  const tree_node_base* root = s.tree().header().parent_;
  ASSERT_EQ(keyOf(root), 50);
  // The colour is read before the erase so that the test can check that the successor takes on the
  // erased node's colour.
  int colour = root->balance_;
  s.erase(50);
  ref.erase(50);
  root = s.tree().header().parent_;
  EXPECT_EQ(keyOf(root), 60);
  EXPECT_EQ(root->balance_, colour);
  checkTree(s, ref);
}

TEST(RedBlackTree, IncrementWalksInOrderAndEndsAtTheHeader) {
  TestAllocator a;
  IntSet<RB> s(a);
  for (int k : {5, 1, 9, 3, 7}) s.insert(k);
  const tree_node_base& h = s.tree().header();
  std::vector<int> seen;
  // The walk starts from the smallest node, which the header's left_ link points at.
  tree_node_base* n = h.left_;
  while (n != &h) {
    seen.push_back(keyOf(n));
    n = tree_node_base::increment(n);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 5, 7, 9}));
  // Incrementing from the largest node must climb back to the header, which is what makes end()
  // reachable.
  EXPECT_EQ(tree_node_base::increment(h.right_), &h);
}

TEST(AvlTree, SingleAndDoubleRotationsGiveTheMiddleAsRoot) {
  // The four orders are right-right, left-right, left-left and right-left. They cover both single
  // rotations and both double rotations, and each must end with a perfectly balanced three-node
  // tree.
  for (const std::vector<int>& order : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 1, 2},
                                        std::vector<int>{3, 2, 1}, std::vector<int>{1, 3, 2}}) {
    TestAllocator a;
    IntSet<AVL> s(a);
    for (int k : order) s.insert(k);
    const tree_node_base* root = s.tree().header().parent_;
    EXPECT_EQ(keyOf(root), 2);
    EXPECT_EQ(root->balance_, AVL::AVLTreeEqual);
    EXPECT_EQ(root->left_->balance_, AVL::AVLTreeEqual);
    EXPECT_EQ(root->right_->balance_, AVL::AVLTreeEqual);
    EXPECT_EQ(s.tree().header().balance_, AVL::AVLTreeHead);
  }
}

TEST(AvlTree, BrokenBalanceWordRaisesWrongEnumType) {
  struct Case {
    int second;
    const char* place;
  } cases[] = {{1, "left subtree check"}, {20, "right subtree check"}};
  for (const Case& c : cases) {
    TestAllocator a;
    IntSet<AVL> s(a);
    s.insert(10);
    // header() is reached through a const tree, so the cast is needed to write an invalid balance
    // word of 5 into the root.
    const_cast<tree_node_base*>(s.tree().header().parent_)->balance_ = 5;
    try {
      s.insert(c.second);
      ADD_FAILURE() << "no exception for " << c.place;
    } catch (const duz::wrong_enum_type& e) {
      // The error number, the TYP argument holding the bad value and the DESRC argument naming the
      // check must all come from the place that read the bad word.
      EXPECT_EQ(e.error_no(), 1000019);
      EXPECT_STREQ(e.get_msgarg_by_name("TYP"), "5");
      EXPECT_STREQ(e.get_msgarg_by_name("DESRC"), c.place);
    }
  }
}

TEST(TreeMap, MatchesStdMapUnderRandomOperations) {
  TestAllocator a;
  duz::map<int, int> m(a);
  std::map<int, int> ref;
  std::mt19937 rng(99);
  for (int step = 0; step < 5000; ++step) {
    int k = static_cast<int>(rng() % 1000);
    // With four outcomes, about a quarter of the steps erase, a quarter look up, and half update
    // through operator[].
    switch (rng() % 4) {
      case 0:
        EXPECT_EQ(m.erase(k), ref.erase(k));
        break;
      case 1: {
        auto it = m.find(k);
        auto rit = ref.find(k);
        ASSERT_EQ(it == m.end(), rit == ref.end());
        if (rit != ref.end()) { EXPECT_EQ(it->second, rit->second); }
        break;
      }
      default:
        // operator[] must insert a value-initialised mapped value of 0 when the key is new, as
        // std::map does, or the running sums would differ.
        m[k] += step;
        ref[k] += step;
    }
  }
  ASSERT_EQ(m.size(), ref.size());
  auto rit = ref.begin();
  for (auto it = m.begin(); it != m.end(); ++it, ++rit) {
    EXPECT_EQ(it->first, rit->first);
    EXPECT_EQ(it->second, rit->second);
  }
  // Keys lie in 0..999, so these probes test before the smallest key, both ends of the range, the
  // middle, and past the largest key, where both bounds may be end().
  int probe[] = {-1, 0, 500, 999, 1000};
  for (int k : probe) {
    auto lb = m.lower_bound(k);
    auto rlb = ref.lower_bound(k);
    ASSERT_EQ(lb == m.end(), rlb == ref.end());
    if (rlb != ref.end()) { EXPECT_EQ(lb->first, rlb->first); }
    auto ub = m.upper_bound(k);
    auto rub = ref.upper_bound(k);
    ASSERT_EQ(ub == m.end(), rub == ref.end());
    if (rub != ref.end()) { EXPECT_EQ(ub->first, rub->first); }
  }
}

TEST(TreeMap, InsertKeepsAnExistingValue) {
  TestAllocator a;
  duz::map<int, int> m(a);
  // The two-argument insert returns the same pair shape as the std containers.
  EXPECT_TRUE(m.insert(1, 10).second);
  auto r = m.insert(1, 20);
  EXPECT_FALSE(r.second);
  // A second insert with the same key returns the existing element and keeps the existing value
  // 10; it does not overwrite it.
  EXPECT_EQ(r.first->second, 10);
  EXPECT_EQ(m.count(1), 1u);
  EXPECT_EQ(m.count(2), 0u);
}

TEST(TreeMap, FailedAllocationOrCopyLeavesTheTreeAsItWas) {
  TestAllocator a;
  // Tracked::live counts Tracked objects alive across the whole program, so the test compares
  // against the count at its start rather than against zero.
  const long live_before = Tracked::live;
  {
    duz::map<int, Tracked> m(a);
    for (int k = 0; k < 10; ++k) m.insert(k, Tracked(k));
    // A budget of 0 makes the next node allocation fail with duz::bad_alloc.
    a.budget = 0;
    EXPECT_THROW(m.insert(50, Tracked(50)), duz::bad_alloc);
    // With budget -1 the next allocation succeeds, so the second failure below can only come from
    // copying the value.
    a.budget = -1;
    Tracked v(60);
    // With copies_left at 0, the next Tracked copy throws std::runtime_error, which hits the
    // insert after the node is allocated.
    Tracked::copies_left = 0;
    EXPECT_THROW(m.insert(60, v), std::runtime_error);
    Tracked::copies_left = -1;
    EXPECT_EQ(m.size(), 10u);
    EXPECT_TRUE(m.find(50) == m.end());
    EXPECT_TRUE(m.find(60) == m.end());
    // Ten nodes are still outstanding, so neither failed insert left a node behind.
    EXPECT_EQ(a.outstanding(), 10u);
  }
  // Every Tracked made inside the block, including the copies made during the failed inserts, has
  // been destroyed.
  EXPECT_EQ(Tracked::live, live_before);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(TreeSet, ElementsAndNodesComeFromTheirAllocators) {
  TestAllocator elements("elements");
  TestAllocator nodes("nodes");
  {
    // This set takes one allocator for elements and one for nodes. The ints live inside the nodes,
    // so only the node allocator is used.
    duz::set<int> s(elements, nodes);
    for (int k : {3, 1, 2, 2}) s.insert(k);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(nodes.outstanding(), 3u);
    EXPECT_EQ(elements.outstanding(), 0u);
    // clear must return every node and put the header back into its empty form, as the checks
    // below show.
    s.clear();
    EXPECT_EQ(nodes.outstanding(), 0u);
    EXPECT_TRUE(s.empty());
    const tree_node_base& h = s.tree().header();
    EXPECT_EQ(h.parent_, nullptr);
    EXPECT_EQ(h.left_, &h);
    EXPECT_EQ(h.right_, &h);
    // The default duz::set is compared against the RB header mark here.
    EXPECT_EQ(h.balance_, RB::RBTreeHead);
    // The node inserted after clear is freed only by the destructor, which the check after the
    // block covers.
    s.insert(4);
  }
  EXPECT_EQ(nodes.outstanding(), 0u);
}

}  // namespace
