// Message nodes, argument lists, $NAME$ expansion, the byte sink and the
// standalone message list.
#include "duz/message"

#include <cstring>

#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/stdexcept"

namespace duz {

namespace {
const char* const kFile = __FILE__;

// The value text is stored inside the parameter node itself, starting at the field align_.
size_t value_offset() { return offsetof(msg_parameter, align_); }
}  // namespace

// ---- msg_parameter ----------------------------------------------------------------

size_t msg_parameter::allocation_size(size_t len) {
  // The terminator adds one byte, so a 5-byte value needs value_offset() + 6. The result never
  // drops below sizeof(msg_parameter), since init writes all its fields.
  size_t need = value_offset() + len + 1;
  return need < sizeof(msg_parameter) ? sizeof(msg_parameter) : need;
}

// Only the name pointer is kept, so the name must outlive the node; the value is copied into the
// node's tail. A null value is stored as empty text with val_size_ 0.
void msg_parameter::init(const char* name, const char* value, uint32_t len, bool force) {
  p_next_ = nullptr;
  name_ = name;
  name_len_ = uint32_t(strlen(name));
  force_ = force;
  char* v = reinterpret_cast<char*>(&align_);
  if (value != nullptr) memcpy(v, value, len);
  else len = 0;
  v[len] = '\0';
  val_size_ = len;
}

void msg_parameter::destroy(msg_parameter* p, allocator& a) {
  while (p != nullptr) {
    msg_parameter* next = p->p_next_;
    a.deallocate(p);
    p = next;
  }
}

const char* msg_parameter::get_value_by_name(const char* name) const {
  return strcmp(name_, name) == 0 ? value() : nullptr;
}

namespace {

bool same_name(const msg_parameter* p, const char* name, size_t len) {
  return p->name_len_ == len && memcmp(p->name_, name, len) == 0;
}

// Unlinks the parameter at *pp and returns it.
msg_parameter* unlink(msg_parameter** pp) {
  msg_parameter* p = *pp;
  *pp = p->p_next_;
  p->p_next_ = nullptr;
  return p;
}

void insert(msg_parameter** at, msg_parameter* p) {
  p->p_next_ = *at;
  *at = p;
}

}  // namespace

// Copies text to out: a backslash makes the next character literal, and $NAME$ is replaced by an
// argument. Arguments before *unused have been consumed, in order of use, so each is used once and
// a repeated placeholder takes the next argument of that name. Leftover arguments go to
// out.remainder. *last is found again because moving nodes can change the tail. A false from out
// stops all further writing.
void msg_parameter::expand(const char* text, size_t len, out_ifc& out, msg_parameter** first,
                           msg_parameter** last) {
  // *unused: link to the first argument no placeholder has consumed yet.
  msg_parameter** unused = first;
  bool escape = false;
  bool go_on = true;
  size_t i = 0;
  while (go_on && i < len) {
    char c = text[i];
    if (c == '\\' && !escape) {
      escape = true;
      ++i;
      continue;
    }
    if (c == '$' && !escape) {
      // The closing dollar is searched for only inside len, so a placeholder never reaches past
      // the text.
      const char* close = (i + 1 < len) ? static_cast<const char*>(memchr(text + i + 1, '$', len - i - 1)) : nullptr;
      if (close == nullptr || close == text + i + 1) break;  // unpaired or empty name: text ends here
      const char* name = text + i + 1;
      size_t name_len = size_t(close - name);
      msg_parameter** pp = unused;
      while (*pp != nullptr && !same_name(*pp, name, name_len)) pp = &(*pp)->p_next_;
      if (*pp == nullptr) {
        // No unused argument has this name, so the placeholder is written as it stands, both
        // dollars included.
        go_on = out.write(text + i, name_len + 2);
      } else {
        msg_parameter* p = unlink(pp);
        insert(unused, p);
        msg_parameter* used = p;
        // A later forced argument with the same name wins over a plain one: it is moved right
        // behind p and used, and p counts as consumed too. Given x=1 and forced x=2, $x$ writes 2,
        // and both leave the unused part.
        if (!p->force_) {
          msg_parameter** qq = &p->p_next_;
          while (*qq != nullptr && !((*qq)->force_ && same_name(*qq, name, name_len)))
            qq = &(*qq)->p_next_;
          if (*qq != nullptr) {
            msg_parameter* q = unlink(qq);
            insert(&p->p_next_, q);
            used = q;
          }
        }
        go_on = out.write(used->value(), used->val_size_);
        unused = &used->p_next_;
      }
      i = size_t(close - text) + 1;
      continue;
    }
    go_on = out.write(&text[i], 1);
    escape = false;
    ++i;
  }
  for (msg_parameter* p = *unused; p != nullptr; p = p->p_next_)
    if (!out.remainder(p->name_, p->name_len_, p->value(), p->val_size_)) break;
  msg_parameter* l = nullptr;
  for (msg_parameter* p = *first; p != nullptr; p = p->p_next_) l = p;
  *last = l;
}

// ---- message_node -------------------------------------------------------------------

size_t message_node::allocation_size(size_t len) {
  // Room for the text and its terminator follows the node, rounded up to a multiple of 8: len 7
  // gives 8, len 8 gives 16.
  return sizeof(message_node) + ((len + 8) & ~size_t(7));
}

// A null text fills the room with spaces, for the caller to overwrite through the returned
// pointer.
char* message_node::init(const char* text, size_t len) {
  char* t = reinterpret_cast<char*>(this + 1);
  if (text != nullptr)
    memcpy(t, text, len);
  else
    memset(t, ' ', len);
  t[len] = '\0';
  length_ = len;
  prm_first_ = nullptr;
  prm_last_ = nullptr;
  return t;
}

// Appends at the tail, keeping arguments in call order; returns false instead of throwing when
// memory runs out.
__attribute__((noinline)) bool message_node::new_param(allocator& a, const char* name,
                                                       const char* value, bool force) {
  size_t len = value ? strlen(value) : 0;
  void* block = a.allocateNoThrow(msg_parameter::allocation_size(len), __builtin_return_address(0));
  if (block == nullptr) return false;
  msg_parameter* p = static_cast<msg_parameter*>(block);
  p->init(name, value, uint32_t(len), force);
  if (prm_last_ != nullptr)
    prm_last_->p_next_ = p;
  else
    prm_first_ = p;
  prm_last_ = p;
  return true;
}

void message_node::destroy(allocator& a) {
  msg_parameter* p = prm_first_;
  prm_first_ = nullptr;
  prm_last_ = nullptr;
  msg_parameter::destroy(p, a);
}

const char* message_node::get_param_value_by_name(const char* name) const {
  for (const msg_parameter* p = prm_first_; p != nullptr; p = p->p_next_)
    if (const char* v = p->get_value_by_name(name)) return v;
  return nullptr;
}

// Expansion reorders the argument list, so this const method changes prm_first_ and prm_last_
// through a cast.
void message_node::expand(msg_parameter::out_ifc& out) const {
  message_node* self = const_cast<message_node*>(this);
  msg_parameter::expand(message(), length_, out, &self->prm_first_, &self->prm_last_);
}

// The terminator is written by out's destructor as this method returns.
size_t message_node::expand(char* buf, size_t size) const {
  msg_byte_stream out(buf, size);
  expand(out);
  return out.written();
}

// ---- msg_byte_stream ------------------------------------------------------------------

msg_byte_stream::~msg_byte_stream() {
  // The text is terminated after the last byte written. When the buffer is full, its last byte is
  // overwritten, so a 4-byte buffer holding 4 bytes ends up with 3 characters.
  if (buffer_ == buf_lim_) return;  // size 0 receives nothing
  if (buf_ptr_ < buf_lim_)
    *buf_ptr_ = '\0';
  else
    buf_lim_[-1] = '\0';
}

bool msg_byte_stream::write(const char* p, size_t n) {
  // A write that does not fit writes nothing and returns false, which ends expansion.
  if (size_t(buf_lim_ - buf_ptr_) < n) return false;
  if (n != 0) memcpy(buf_ptr_, p, n);
  buf_ptr_ += n;
  return true;
}

// A named argument is written as "; $name$=value", an unnamed one as ". value".
bool msg_byte_stream::remainder(const char* name, uint32_t name_len, const char* value,
                                uint32_t value_len) {
  if (name_len != 0)
    return write("; $", 3) && write(name, name_len) && write("$=", 2) && write(value, value_len);
  return write(". ", 2) && write(value, value_len);
}

// ---- message_list ---------------------------------------------------------------------

message_list::~message_list() {
  // Frees the messages from the newest back through prev_, each together with its arguments.
  block* b = p_node_;
  while (b != nullptr) {
    block* prev = b->prev_;
    b->node_.destroy(*p_ma_);
    p_ma_->deallocate(b);
    b = prev;
  }
}

// Null or empty text adds nothing, and the allocation throws on failure. The new message becomes
// the newest, linked to the previous one.
__attribute__((noinline)) void message_list::new_message(const char* text) {
  if (text == nullptr || *text == '\0') return;
  size_t len = strlen(text);
  void* room = p_ma_->allocate(offsetof(block, node_) + message_node::allocation_size(len),
                               __builtin_return_address(0));
  block* b = static_cast<block*>(room);
  b->node_.init(text, len);
  b->prev_ = p_node_;
  p_node_ = b;
}

// Arguments go to the newest message. With no message, null_pointer is thrown; a failed allocation
// throws bad_alloc.
void message_list::new_param(const char* name, const char* value, bool force) {
  if (p_node_ == nullptr)
    tThrow(null_pointer(kFile, __LINE__, "Message is does not exist. Cannot create parameter"));
  if (!p_node_->node_.new_param(*p_ma_, name, value, force))
    tThrow(bad_alloc(kFile, __LINE__, false));
}

const message_node* message_list::newest() const { return p_node_ ? &p_node_->node_ : nullptr; }

// n must come from this list: its block is found by stepping back from the node by node_'s offset.
const message_node* message_list::previous(const message_node* n) const {
  const block* b = reinterpret_cast<const block*>(reinterpret_cast<const char*>(n) -
                                                  offsetof(block, node_));
  return b->prev_ ? &b->prev_->node_ : nullptr;
}

}  // namespace duz
