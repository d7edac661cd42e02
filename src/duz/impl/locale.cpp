// The locale handle: named construction, combination by category, the
// global switch, facet ids and the locale errors.
#include "duz/locale"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "duz/bad_alloc"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/base/impl/locale/locale_services.h"
#include "duz/stdexcept"

namespace duz {

namespace {

const char* const kFile = __FILE__;

// The six categories in the order of composite names.
enum { kCategories = 6 };
const locale::category kCompositeCats[kCategories] = {locale::ctype,   locale::time,
                                                      locale::numeric, locale::collate,
                                                      locale::monetary, locale::messages};
const char* const kCompositeKeys[kCategories] = {"LC_CTYPE=",   "LC_TIME=",     "LC_NUMERIC=",
                                                 "LC_COLLATE=", "LC_MONETARY=", "LC_MESSAGES="};
typedef const char* (*extract_fn)(const char*, char*, DuzLocale_name_hint*, int*);
const extract_fn kExtract[kCategories] = {
    DuzLocale_extract_ctype_name,   DuzLocale_extract_time_name,
    DuzLocale_extract_numeric_name, DuzLocale_extract_collate_name,
    DuzLocale_extract_monetary_name, DuzLocale_extract_messages_name};

// Facet ids copied by category when combining with another locale.
struct CategoryIds {
  locale::category cat;
  uint32_t ids[8];
  int n;
};
const CategoryIds kCategoryIds[] = {
    {locale::collate, {impl::kCollateChar, impl::kCollateWchar}, 2},
    {locale::ctype, {impl::kCtypeChar, impl::kCodecvtChar, impl::kCtypeWchar, impl::kCodecvtWchar}, 4},
    {locale::monetary,
     {impl::kMoneypunctCharIntl, impl::kMoneypunctChar, impl::kMoneyGetChar, impl::kMoneyPutChar,
      impl::kMoneypunctWcharIntl, impl::kMoneypunctWchar, impl::kMoneyGetWchar,
      impl::kMoneyPutWchar},
     8},
    {locale::numeric,
     {impl::kNumpunctChar, impl::kNumGetChar, impl::kNumPutChar, impl::kNumpunctWchar,
      impl::kNumGetWchar, impl::kNumPutWchar},
     6},
    {locale::time, {impl::kTimeGetChar, impl::kTimePutChar, impl::kTimeGetWchar, impl::kTimePutWchar}, 4},
    {locale::messages, {impl::kMessagesChar, impl::kMessagesWchar}, 2},
};

bool isNameless(const char* name) { return std::strcmp(name, "*") == 0; }
const char* shown(const char* name) { return (name == nullptr || *name == '\0') ? "system" : name; }

// The parts (a null part counts as empty) joined into text from a; the
// caller frees it.
char* joinText(allocator& a, const char* const* parts, int n) {
  size_t total = 1;
  for (int k = 0; k < n; ++k)
    if (parts[k] != nullptr) total += std::strlen(parts[k]);
  char* text = static_cast<char*>(a.allocate(total));
  char* p = text;
  for (int k = 0; k < n; ++k) {
    if (parts[k] == nullptr) continue;
    size_t len = std::strlen(parts[k]);
    std::memcpy(p, parts[k], len);
    p += len;
  }
  *p = '\0';
  return text;
}

// Composite rule: "LC_CTYPE=" part ";LC_TIME=" part ... "LC_MESSAGES=" part,
// each part extracted from the name taken for that category.
void setCompositeName(impl::Locale& body, const char* const (&taken)[kCategories]) {
  char bufs[kCategories][impl::locale_name_buffer_size];
  const char* parts[3 * kCategories];
  for (int k = 0; k < kCategories; ++k) {
    int err = 0;
    parts[3 * k] = kCompositeKeys[k];
    parts[3 * k + 1] = kExtract[k](taken[k], bufs[k], nullptr, &err);
    parts[3 * k + 2] = k + 1 < kCategories ? ";" : nullptr;
  }
  allocator& a = body.get_allocator();
  char* text = joinText(a, parts, 3 * kCategories);
  try {
    body.set_name(text);
  } catch (...) {
    a.deallocate(text);
    throw;
  }
  a.deallocate(text);
}

bool hasCategory(locale::category cat) { return (cat & locale::all) != 0; }
bool isAll(locale::category cat) { return (cat & locale::all) == locale::all; }

}  // namespace

locale::facet::~facet() {}

// The global handle is published with release and read with acquire: a
// thread that sees a new body also sees it fully built.
locale::locale() : impl_(__atomic_load_n(&impl::getGlobalLocale().impl_, __ATOMIC_ACQUIRE)) {}

const locale& locale::classic() { return impl::getClassicLocale(); }

namespace {

[[noreturn]] void throwLocaleError(const char* file, int line, const char* const* parts, int n);

const int kPlatformCats[kCategories] = {LC_CTYPE,   LC_TIME,     LC_NUMERIC,
                                        LC_COLLATE, LC_MONETARY, LC_MESSAGES};

// Makes glibc's process locale follow name. glibc takes no composite name
// of ours (it wants every one of its categories), so a refused composite
// name is applied category by category. Any refusal puts glibc's locale back
// as it was and raises: glibc's locale and ours never silently differ.
void followOnPlatform(const char* name) {
  if (std::setlocale(LC_ALL, name) != nullptr) return;
  const char* now = std::setlocale(LC_ALL, nullptr);
  allocator& a = impl::Locale::locale_allocator();
  string saved(now != nullptr ? now : "C", a);
  bool ok = std::strncmp(name, "LC_", 3) == 0;
  for (int k = 0; ok && k < kCategories; ++k) {
    char buf[impl::locale_name_buffer_size];
    int err = 0;
    const char* part = kExtract[k](name, buf, nullptr, &err);
    ok = part != nullptr && std::setlocale(kPlatformCats[k], part) != nullptr;
  }
  if (ok) return;
  std::setlocale(LC_ALL, saved.c_str());
  const char* parts[] = {"Unable to set the platform locale to ", name};
  throwLocaleError(kFile, __LINE__, parts, 2);
}

}  // namespace

locale locale::global(const locale& loc) {
  locale& g = impl::getGlobalLocale();
  locale previous(__atomic_load_n(&g.impl_, __ATOMIC_ACQUIRE));
  if (loc.impl_ == previous.impl_) return previous;
  if (!isNameless(loc.impl_->c_name())) followOnPlatform(loc.impl_->c_name());
  __atomic_store_n(&g.impl_, loc.impl_, __ATOMIC_RELEASE);
  return previous;
}

const string& locale::name() const { return impl_->name(); }

const char* locale::c_name() const { return impl_->c_name(); }

void locale::get_name(string& out) const { out.assign(impl_->name()); }

bool locale::operator==(const locale& o) const {
  if (impl_ == o.impl_) return true;
  return impl_->name() == o.impl_->name() && !isNameless(impl_->c_name());
}

void impl::duzGetLocaleIndex(locale::id& i) {
  if (i.index_ != 0) return;
  static uint32_t counter = locale::id::s_max_;
  uint32_t old = __atomic_load_n(&counter, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&counter, &old, old + 1, true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED)) {
  }
  i.index_ = old + 1;
}

void locale::insertFaset_(facet* f, id& i) {
  if (f == nullptr) return;
  impl::duzGetLocaleIndex(i);
  impl_->insert(f, i);
}

impl::Locale* locale::copyNameLessLocale_(impl::Locale* p) {
  impl::Locale* copy = impl::copy_nameless_Locale(p, impl::Locale::locale_allocator());
  impl::keepLocale(copy);
  return copy;
}

locale::locale(const char* name) : impl_(nullptr) {
  if (name == nullptr) throwOnNullName(kFile, __LINE__);
  if (std::strcmp(name, "C") == 0) {
    impl_ = impl::duzGetCLocalePtr();
    return;
  }
  allocator& a = impl::Locale::locale_allocator();
  // Starts from every classic facet: a slot no named category fills (the
  // wide code conversion, for one) answers as in "C".
  impl::Locale draft(*impl::duzGetCLocalePtr(), a);
  draft.set_name(name);
  impl::ImplLocaleCreator body(a, impl::newLocale(draft, a));
  char bufs[kCategories][impl::locale_name_buffer_size];
  // Resolved names in inserter order: ctype, numeric, time, collate,
  // monetary, messages.
  const char* names[kCategories] = {name, name, name, name, name, name};
  DuzLocale_name_hint* hint = nullptr;
  impl::Locale* p = body.get();
  hint = p->insert_ctype_facets(names[0], bufs[0], hint);
  hint = p->insert_numeric_facets(names[1], bufs[1], hint);
  hint = p->insert_time_facets(names[2], bufs[2], hint);
  hint = p->insert_collate_facets(names[3], bufs[3], hint);
  hint = p->insert_monetary_facets(names[4], bufs[4], hint);
  hint = p->insert_messages_facets(names[5], bufs[5], hint);
  bool same = true;
  for (int k = 1; k < kCategories; ++k) same = same && std::strcmp(names[k], names[0]) == 0;
  if (same) p->set_name(names[0]);
  impl_ = body.release();
  impl::keepLocale(impl_);
}

locale::locale(const locale& base, const locale& other, category cat) : impl_(nullptr) {
  allocator& a = impl::Locale::locale_allocator();
  impl::ImplLocaleCreator body(a, impl::newLocale(*base.impl_, a));
  impl::Locale* p = body.get();
  const char* b = base.impl_->c_name();
  const char* o = other.impl_->c_name();
  if (isNameless(b) || isNameless(o)) {
    p->make_nameless();
  } else if (!hasCategory(cat) || std::strcmp(b, o) == 0) {
    // keeps b
  } else if (isAll(cat)) {
    p->set_name(o);
  } else {
    const char* taken[kCategories];
    for (int k = 0; k < kCategories; ++k) taken[k] = (cat & kCompositeCats[k]) ? o : b;
    setCompositeName(*p, taken);
  }
  for (const CategoryIds& c : kCategoryIds) {
    if ((cat & c.cat) == 0) continue;
    for (int j = 0; j < c.n; ++j) p->insert(other.impl_, id(c.ids[j]));
  }
  impl_ = body.release();
  impl::keepLocale(impl_);
}

locale::locale(const locale& base, const char* name, category cat) : impl_(nullptr) {
  if (name == nullptr || isNameless(name)) throwOnNullName(kFile, __LINE__);
  allocator& a = impl::Locale::locale_allocator();
  impl::ImplLocaleCreator body(a, impl::newLocale(*base.impl_, a));
  impl::Locale* p = body.get();
  // The base name is read from base's body, which the copy does not touch.
  const char* b = base.impl_->c_name();
  char bufs[kCategories][impl::locale_name_buffer_size];
  // Resolved names in composite order: ctype, time, numeric, collate,
  // monetary, messages; categories outside cat keep base's name.
  enum { kCtype, kTime, kNumeric, kCollate, kMonetary, kMessages };
  const char* names[kCategories];
  for (int k = 0; k < kCategories; ++k) names[k] = (cat & kCompositeCats[k]) ? name : b;
  DuzLocale_name_hint* hint = nullptr;
  if (cat & ctype) hint = p->insert_ctype_facets(names[kCtype], bufs[kCtype], hint);
  if (cat & numeric) hint = p->insert_numeric_facets(names[kNumeric], bufs[kNumeric], hint);
  if (cat & time) hint = p->insert_time_facets(names[kTime], bufs[kTime], hint);
  if (cat & collate) hint = p->insert_collate_facets(names[kCollate], bufs[kCollate], hint);
  if (cat & monetary) hint = p->insert_monetary_facets(names[kMonetary], bufs[kMonetary], hint);
  if (cat & messages) hint = p->insert_messages_facets(names[kMessages], bufs[kMessages], hint);
  bool all_base = true;
  bool all_equal = true;
  for (int k = 0; k < kCategories; ++k) {
    all_base = all_base && std::strcmp(names[k], b) == 0;
    all_equal = all_equal && std::strcmp(names[k], names[0]) == 0;
  }
  if (!hasCategory(cat) || all_base) {
    // keeps b
  } else if (isAll(cat) && all_equal) {
    p->set_name(names[kCtype]);
  } else {
    setCompositeName(*p, names);
  }
  impl_ = body.release();
  impl::keepLocale(impl_);
}

// ---- errors ------------------------------------------------------------------

void locale::throwOnNullName(const char* file, int line) {
  tThrow(runtime_error(file, line, ERR_DUZ_NULL_POINTER.error_no(), "Invalid null locale name"));
}

namespace {

// Raises runtime_error ERR_DUZ_LOCALE_ERROR with DESRC = the concatenation
// of the parts; the text is built in the locale allocator.
[[noreturn]] void throwLocaleError(const char* file, int line, const char* const* parts, int n) {
  allocator& a = impl::Locale::locale_allocator();
  char* text = joinText(a, parts, n);
  runtime_error e(file, line, ERR_DUZ_LOCALE_ERROR);
  try {
    e << msgarg_text("DESRC", text, false);
  } catch (...) {
    a.deallocate(text);
    throw;
  }
  a.deallocate(text);
  tThrow(e);
}

}  // namespace

void locale::throwOnCreationFailure(const char* file, int line, int code, const char* name,
                                    const char* facet) {
  const char* n = shown(name);
  if (facet == nullptr) facet = "";
  switch (code) {
    case 4:
      tThrow(bad_alloc(file, line, false));
    case 3: {
      const char* parts[] = {"No platform localization support, unable to create ", n,
                              " locale"};
      throwLocaleError(file, line, parts, 3);
    }
    case 1: {
      const char* parts[] = {"No platform localization support for ", facet,
                              " facet category, unable to create facet for ", n, " locale"};
      throwLocaleError(file, line, parts, 5);
    }
    default: {
      const char* parts[] = {"Unable to create facet ", facet, " from name '", n, "'"};
      throwLocaleError(file, line, parts, 5);
    }
  }
}

void locale::throwOnCombineError(const char* file, int line, const char* loc) {
  const char* parts[] = {"Unable to find facet in ", shown(loc), " locale"};
  throwLocaleError(file, line, parts, 3);
}

}  // namespace duz
