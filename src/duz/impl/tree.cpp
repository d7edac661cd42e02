// Walks, rotations, unlinking and the red-black and AVL policies of the
// ordered trees.
#include "duz/tree"

#include "duz/exception"
#include "duz/stdexcept"

namespace duz {

namespace {

const char kFile[] = "duz/impl/tree.cpp";

// Puts y where x hangs (under x's parent, or as the root).
inline void replace_child(tree_node_base* x, tree_node_base* y, tree_node_base*& root) {
  if (x == root)
    root = y;
  else if (x == x->parent_->left_)
    x->parent_->left_ = y;
  else
    x->parent_->right_ = y;
}

}  // namespace

// Turns x's right child y into the subtree's top, with x as y's left child; x must have a right
// child. y's old left subtree becomes x's right subtree, so in-order order is unchanged. Only
// links change: balance fields are left to the callers.
void tree_node_base::rotate_left(tree_node_base* x, tree_node_base*& root) {
  tree_node_base* y = x->right_;
  x->right_ = y->left_;
  // y's left subtree may be empty; only a present node gets its parent link moved.
  if (y->left_ != nullptr) y->left_->parent_ = x;
  y->parent_ = x->parent_;
  // Must run before x->parent_ is overwritten below, since replace_child reads x's parent to find
  // which link to redirect to y.
  replace_child(x, y, root);
  y->left_ = x;
  x->parent_ = y;
}

// Mirror of rotate_left: x's left child becomes the top, and its right subtree moves under x as
// the left subtree.
void tree_node_base::rotate_right(tree_node_base* x, tree_node_base*& root) {
  tree_node_base* y = x->left_;
  x->left_ = y->right_;
  if (y->right_ != nullptr) y->right_->parent_ = x;
  y->parent_ = x->parent_;
  replace_child(x, y, root);
  y->right_ = x;
  x->parent_ = y;
}

// In-order successor. With a right subtree, the successor is that subtree's leftmost node.
// Otherwise, climb while coming from a right child; the first ancestor reached from its left side
// is the successor.
tree_node_base* tree_node_base::increment(tree_node_base* x) {
  if (x->right_ != nullptr) return minimum_left(x->right_);
  tree_node_base* y = x->parent_;
  while (x == y->right_) {
    x = y;
    y = y->parent_;
  }
  // Climbing from the rightmost node ends at the header, whose parent (the
  // root) may have the header's right link as its own: then the header is
  // the successor.
  return x->right_ != y ? y : x;
}

tree_node_base* tree_node_base::decrement(tree_node_base* x) {
  // Mirror of increment: the predecessor is the rightmost node of the left subtree, or the first
  // ancestor reached from its right side. There is no header check here.
  if (x->left_ != nullptr) return maximum_right(x->left_);
  tree_node_base* y = x->parent_;
  while (x == y->left_) {
    x = y;
    y = y->parent_;
  }
  return y;
}

// Unlinks z while keeping in-order order, then reuses z's fields as output for the balancing
// policies. z->parent_ is the node below which a subtree lost height (x_parent). z->right_ is the
// node now in the emptied slot, possibly null. z->balance_ is the balance or colour of the
// position that was removed. The return value tells whether the loss was on x_parent's right side.
bool tree_node_base::relink_for_erase(tree_node_base* z, tree_node_base*& root,
                                      tree_node_base*& leftmost, tree_node_base*& rightmost) {
  tree_node_base* x;
  tree_node_base* x_parent;
  bool right_side;
  if (z->left_ != nullptr && z->right_ != nullptr) {
    // The successor y takes z's place.
    tree_node_base* y = minimum_left(z->right_);
    // y is a leftmost node, so it has no left child; x is its only possible child.
    x = y->right_;
    z->left_->parent_ = y;
    y->left_ = z->left_;
    // When y lies deeper, it is cut from its parent's left link and x takes that slot, so the loss
    // is on the left of y's old parent.
    if (y != z->right_) {
      x_parent = y->parent_;
      if (x != nullptr) x->parent_ = x_parent;
      x_parent->left_ = x;
      y->right_ = z->right_;
      z->right_->parent_ = y;
      right_side = false;
    } else {
      // When y is z's right child, y keeps x as its right child, so the loss is on y's right.
      x_parent = y;
      right_side = true;
    }
    replace_child(z, y, root);
    y->parent_ = z->parent_;
    // The balances are swapped so that y inherits z's colour or balance in z's place. z then
    // carries y's old value, which is what the fix-ups test.
    int32_t b = y->balance_;
    y->balance_ = z->balance_;
    z->balance_ = b;
    z->left_ = y;
  } else {
    // z has at most one child here; x is that child, or null for a leaf.
    x = z->left_ != nullptr ? z->left_ : z->right_;
    x_parent = z->parent_;
    // A root counts as a right-side loss. x_parent is then the root's parent, where the AVL loop
    // stops on AVLTreeHead.
    right_side = z == root || z == x_parent->right_;
    if (x != nullptr) x->parent_ = x_parent;
    replace_child(z, x, root);
    if (leftmost == z) leftmost = z->right_ == nullptr ? x_parent : minimum_left(x);
    if (rightmost == z) rightmost = z->left_ == nullptr ? x_parent : maximum_right(x);
    z->left_ = nullptr;
  }
  z->parent_ = x_parent;
  z->right_ = x;
  return right_side;
}

// ---- red-black ---------------------------------------------------------------

namespace {
typedef rb_tree_balancier RB;
// A null link counts as black, the colour of an empty leaf.
inline bool is_black(const tree_node_base* n) {
  return n == nullptr || n->balance_ == RB::RBTreeColor_BLACK;
}
}  // namespace

// Inserted node x starts red. The loop repairs a red child under a red parent. A red parent is
// never the root, which always ends black, so a grandparent g exists.
void rb_tree_balancier::rebalance(tree_node_base* x, tree_node_base*& root) {
  x->balance_ = RBTreeColor_RED;
  while (x != root && x->parent_->balance_ == RBTreeColor_RED) {
    tree_node_base* p = x->parent_;
    tree_node_base* g = p->parent_;
    if (p == g->left_) {
      tree_node_base* u = g->right_;
      // With a red uncle, recolouring pushes the conflict two levels up to g.
      if (u != nullptr && u->balance_ == RBTreeColor_RED) {
        p->balance_ = RBTreeColor_BLACK;
        u->balance_ = RBTreeColor_BLACK;
        g->balance_ = RBTreeColor_RED;
        x = g;
      } else {
        // An inner child is first rotated to the outer side, so that one rotation at g finishes
        // the repair; the new top is black, which ends the loop.
        if (x == p->right_) {
          x = p;
          tree_node_base::rotate_left(x, root);
        }
        x->parent_->balance_ = RBTreeColor_BLACK;
        g->balance_ = RBTreeColor_RED;
        tree_node_base::rotate_right(g, root);
      }
    } else {
      tree_node_base* u = g->left_;
      if (u != nullptr && u->balance_ == RBTreeColor_RED) {
        p->balance_ = RBTreeColor_BLACK;
        u->balance_ = RBTreeColor_BLACK;
        g->balance_ = RBTreeColor_RED;
        x = g;
      } else {
        if (x == p->left_) {
          x = p;
          tree_node_base::rotate_right(x, root);
        }
        x->parent_->balance_ = RBTreeColor_BLACK;
        g->balance_ = RBTreeColor_RED;
        tree_node_base::rotate_left(g, root);
      }
    }
  }
  root->balance_ = RBTreeColor_BLACK;
}

void rb_tree_balancier::rebalance_for_erase(tree_node_base* z, tree_node_base*& root,
                                            tree_node_base*& leftmost,
                                            tree_node_base*& rightmost) {
  tree_node_base::relink_for_erase(z, root, leftmost, rightmost);
  // Removing a red position changes no black height, so no fix-up is needed.
  if (z->balance_ == RBTreeColor_RED) return;
  tree_node_base* x = z->right_;
  tree_node_base* x_parent = z->parent_;
  // x carries an extra black. The loop stops when x is the root or red; a red x is painted black
  // at the end.
  while (x != root && is_black(x)) {
    if (x == x_parent->left_) {
      tree_node_base* w = x_parent->right_;
      // A red sibling is rotated above x_parent, so that x's new sibling is black.
      if (w->balance_ == RBTreeColor_RED) {
        w->balance_ = RBTreeColor_BLACK;
        x_parent->balance_ = RBTreeColor_RED;
        tree_node_base::rotate_left(x_parent, root);
        w = x_parent->right_;
      }
      // When both nephews are black, the sibling turns red and the extra black moves up to
      // x_parent.
      if (is_black(w->left_) && is_black(w->right_)) {
        w->balance_ = RBTreeColor_RED;
        x = x_parent;
        x_parent = x_parent->parent_;
      } else {
        // When the far nephew is black, the near one must be red; rotating w makes it the far
        // nephew for the final rotation.
        if (is_black(w->right_)) {
          w->left_->balance_ = RBTreeColor_BLACK;
          w->balance_ = RBTreeColor_RED;
          tree_node_base::rotate_right(w, root);
          w = x_parent->right_;
        }
        // The final rotation puts w in x_parent's place with its colour, which absorbs the extra
        // black.
        w->balance_ = x_parent->balance_;
        x_parent->balance_ = RBTreeColor_BLACK;
        if (w->right_ != nullptr) w->right_->balance_ = RBTreeColor_BLACK;
        tree_node_base::rotate_left(x_parent, root);
        break;
      }
    } else {
      tree_node_base* w = x_parent->left_;
      if (w->balance_ == RBTreeColor_RED) {
        w->balance_ = RBTreeColor_BLACK;
        x_parent->balance_ = RBTreeColor_RED;
        tree_node_base::rotate_right(x_parent, root);
        w = x_parent->left_;
      }
      if (is_black(w->right_) && is_black(w->left_)) {
        w->balance_ = RBTreeColor_RED;
        x = x_parent;
        x_parent = x_parent->parent_;
      } else {
        if (is_black(w->left_)) {
          w->right_->balance_ = RBTreeColor_BLACK;
          w->balance_ = RBTreeColor_RED;
          tree_node_base::rotate_left(w, root);
          w = x_parent->left_;
        }
        w->balance_ = x_parent->balance_;
        x_parent->balance_ = RBTreeColor_BLACK;
        if (w->left_ != nullptr) w->left_->balance_ = RBTreeColor_BLACK;
        tree_node_base::rotate_right(x_parent, root);
        break;
      }
    }
  }
  if (x != nullptr) x->balance_ = RBTreeColor_BLACK;
}

// ---- AVL -----------------------------------------------------------------------

namespace {

typedef avl_tree_balancier AVL;

// __LINE__ reports this line, not the caller's; place names the check that failed.
[[noreturn]] void wrongBalance(int32_t value, const char* place) {
  tThrow(wrong_enum_type(kFile, __LINE__, value, place));
}

// Balances after a double rotation through g between the outer node o (the
// child that g hung under) and the top node t, by g's former balance; `left`
// tells that o is t's left child (a left-right rotation).
void setDoubleRotationBalances(tree_node_base* t, tree_node_base* o, tree_node_base* g,
                               int32_t g_before, bool left) {
  const int32_t toward_o = left ? AVL::AVLTreeLeft : AVL::AVLTreeRight;
  const int32_t away_o = -toward_o;
  if (g_before == AVL::AVLTreeEqual) {
    t->balance_ = o->balance_ = AVL::AVLTreeEqual;
  } else if (g_before == away_o) {
    o->balance_ = toward_o;
    t->balance_ = AVL::AVLTreeEqual;
  } else {
    o->balance_ = AVL::AVLTreeEqual;
    t->balance_ = away_o;
  }
  g->balance_ = AVL::AVLTreeEqual;
}

}  // namespace

// x starts balanced. Each step up adds one to the height on x's side of p. A balanced p becomes
// heavy and the climb continues. A p heavy on the other side becomes balanced and the climb stops.
// A p already heavy on x's side needs a rotation.
void avl_tree_balancier::rebalance(tree_node_base* x, tree_node_base*& root) {
  x->balance_ = AVLTreeEqual;
  while (x != root) {
    tree_node_base* p = x->parent_;
    if (x == p->left_) {
      switch (p->balance_) {
        case AVLTreeEqual:
          p->balance_ = AVLTreeLeft;
          x = p;
          continue;
        case AVLTreeRight:
          p->balance_ = AVLTreeEqual;
          return;
        case AVLTreeLeft:
          break;
        default:
          wrongBalance(p->balance_, "left subtree check");
      }
      // x is heavy on the same side as p, so one rotation restores the height p had before the
      // insert.
      if (x->balance_ == AVLTreeLeft) {
        tree_node_base::rotate_right(p, root);
        p->balance_ = x->balance_ = AVLTreeEqual;
      } else if (x->balance_ == AVLTreeRight) {
        // x is heavy inward, so its inner child g becomes the top through two rotations.
        tree_node_base* g = x->right_;
        int32_t gb = g->balance_;
        if (gb != AVLTreeEqual && gb != AVLTreeLeft && gb != AVLTreeRight)
          wrongBalance(gb, "right grandson");
        tree_node_base::rotate_left(x, root);
        tree_node_base::rotate_right(p, root);
        setDoubleRotationBalances(p, x, g, gb, true);
      } else {
        wrongBalance(x->balance_, "left son");
      }
      // After either rotation the subtree has its pre-insert height, so no ancestor changes.
      return;
    }
    switch (p->balance_) {
      case AVLTreeEqual:
        p->balance_ = AVLTreeRight;
        x = p;
        continue;
      case AVLTreeLeft:
        p->balance_ = AVLTreeEqual;
        return;
      case AVLTreeRight:
        break;
      default:
        wrongBalance(p->balance_, "right subtree check");
    }
    if (x->balance_ == AVLTreeRight) {
      tree_node_base::rotate_left(p, root);
      p->balance_ = x->balance_ = AVLTreeEqual;
    } else if (x->balance_ == AVLTreeLeft) {
      tree_node_base* g = x->left_;
      int32_t gb = g->balance_;
      if (gb != AVLTreeEqual && gb != AVLTreeLeft && gb != AVLTreeRight)
        wrongBalance(gb, "left grandson");
      tree_node_base::rotate_right(x, root);
      tree_node_base::rotate_left(p, root);
      setDoubleRotationBalances(p, x, g, gb, false);
    } else {
      wrongBalance(x->balance_, "right son");
    }
    return;
  }
}

void avl_tree_balancier::rebalance_for_erase(tree_node_base* z, tree_node_base*& root,
                                             tree_node_base*& leftmost,
                                             tree_node_base*& rightmost) {
  bool right_shrunk = tree_node_base::relink_for_erase(z, root, leftmost, rightmost);
  tree_node_base* n = z->parent_;
  for (;;) {
    // The climb ends at the header, whose balance is AVLTreeHead.
    if (n->balance_ == AVLTreeHead) return;
    const int32_t shrunk = right_shrunk ? AVLTreeRight : AVLTreeLeft;
    tree_node_base* top;  // the node now standing where n stood
    // A balanced n becomes heavy on the other side. Its height is unchanged, so the climb stops.
    if (n->balance_ == AVLTreeEqual) {
      n->balance_ = -shrunk;
      return;
    }
    // An n heavy on the shrunk side becomes balanced. Its height drops by one, so the climb goes
    // on from n.
    if (n->balance_ == shrunk) {
      n->balance_ = AVLTreeEqual;
      top = n;
    } else {
      // Heavy on the other side: rotate towards the shrunken side.
      tree_node_base* s = right_shrunk ? n->left_ : n->right_;
      const int32_t heavy = -shrunk;
      // A sibling that is balanced or heavy outward needs one rotation. Only a heavy s lowers the
      // height.
      if (s->balance_ == AVLTreeEqual || s->balance_ == heavy) {
        if (right_shrunk)
          tree_node_base::rotate_right(n, root);
        else
          tree_node_base::rotate_left(n, root);
        if (s->balance_ == AVLTreeEqual) {
          s->balance_ = shrunk;  // n keeps its heavy direction; height unchanged
          return;
        }
        n->balance_ = s->balance_ = AVLTreeEqual;
        top = s;
      } else {
        // A sibling heavy inward needs a double rotation through its inner child g. The height
        // always drops, so the climb continues from g.
        tree_node_base* g = right_shrunk ? s->right_ : s->left_;
        int32_t gb = g->balance_;
        if (right_shrunk) {
          tree_node_base::rotate_left(s, root);
          tree_node_base::rotate_right(n, root);
        } else {
          tree_node_base::rotate_right(s, root);
          tree_node_base::rotate_left(n, root);
        }
        setDoubleRotationBalances(n, s, g, gb, right_shrunk);
        top = g;
      }
    }
    // The next step checks which side of the parent of the new top lost height.
    tree_node_base* up = top->parent_;
    right_shrunk = top == up->right_;
    n = up;
  }
}

}  // namespace duz
