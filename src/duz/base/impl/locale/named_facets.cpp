// Builders of the by-name facets of a named locale.
#include "duz/base/impl/locale/named_facets.h"

#include <new>
#include <utility>

#include "duz/bad_alloc"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/codecvt"
#include "duz/collate"
#include "duz/ctype_byname"
#include "duz/exception"
#include "duz/messages"
#include "duz/moneypunct_byname"
#include "duz/numpunct_byname"
#include "duz/time_get"
#include "duz/time_put"

namespace duz {
namespace impl {

namespace {

// File name handed to the throw helpers by the builders below.
const char* const kImplFile = "duz/base/impl/locale/locale_impl";

// Holds one use of a handle and releases it unless a facet took it over.
template <class H>
class DuzLocExpGuard {
 public:
  // The guard may hold null, in which case it releases nothing.
  DuzLocExpGuard(H* h, void (*release)(H*)) : h_(h), release_(release) {}
  DuzLocExpGuard(const DuzLocExpGuard&) = delete;
  DuzLocExpGuard& operator=(const DuzLocExpGuard&) = delete;
  ~DuzLocExpGuard() {
    if (h_ != nullptr) release_(h_);
  }
  H* get() const { return h_; }
  // Holds h instead (an empty guard only).
  void reset(H* h) { h_ = h; }
  // Gives up the handle without releasing it; called once a facet owns the handle.
  H* take() {
    H* h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  H* h_;
  void (*release_)(H*);
};

// A facet made in the body's allocator over a guarded handle; the handle
// passes to the facet once it is constructed.
template <class F, class H, class... Args>
F* makeOver(allocator& a, DuzLocExpGuard<H>& g, Args&... args) {
  // If construction throws, the guard still holds the handle and releases it during unwinding;
  // only after success does take() hand it over.
  F* f = new_object<F>(a, g.get(), args...);
  g.take();
  return f;
}

// Destroys facets made so far unless they were handed to the body.
class Made {
 public:
  explicit Made(allocator& a) : a_(a), n_(0) {}
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  // Destroys facets in reverse order of adding; slots nulled by install are skipped.
  ~Made() {
    while (n_ > 0) {
      locale::facet* f = f_[--n_];
      if (f == nullptr) continue;
      f->~facet();
      a_.deallocate(f);
    }
  }
  template <class F>
  F* add(F* f) {
    // Records f for cleanup and returns it, so a call can wrap the construction directly.
    f_[n_++] = f;
    return f;
  }
  // Inserts every facet under its id; the body owns them from then on.
  void install(Locale& body, const locale::id* const* ids) {
    // ids[k] must be the id of the k-th added facet, so each builder adds facets in the order of
    // its ids array. Trailing ids beyond n_ are not used.
    for (int k = 0; k < n_; ++k) {
      body.insert(f_[k], *ids[k]);
      f_[k] = nullptr;
    }
    n_ = 0;
  }

 private:
  allocator& a_;
  locale::facet* f_[4];  // the most any category builds
  int n_;
};

// name is a by-value copy here, so whatever acquire does through its reference parameter leaves
// the caller's name unchanged.
template <class H>
H* acquireAgain(H* (*acquire)(const char*&, char*, DuzLocale_name_hint*, int*), const char* name,
                char* buf, DuzLocale_name_hint* hint, int* err) {
  return acquire(name, buf, hint, err);
}

}  // namespace

void buildCtypeFacets(Locale& body, DuzLocale_ctype* handle, const char* name, char* buf,
                      DuzLocale_name_hint* hint) {
  allocator& a = body.get_allocator();
  // g1 owns the use passed in; g2 is a second use for the wide ctype facet, because each facet
  // releases the handle it was built over.
  DuzLocExpGuard<DuzLocale_ctype> g1(handle, releaseCtype);
  int err = 0;
  DuzLocExpGuard<DuzLocale_ctype> g2(acquireAgain(acquireCtype, name, buf, hint, &err),
                                     releaseCtype);
  // Without a second ctype handle the build fails with the creation failure before any facet is
  // made.
  if (g2.get() == nullptr) locale::throwOnCreationFailure(kImplFile, 232, err, name, "ctype");
  // A failing wide codecvt acquisition is not an error; that facet is simply left out.
  DuzLocExpGuard<DuzLocale_codecvt> g3(acquireAgain(acquireCodecvt, name, buf, hint, &err),
                                       releaseCodecvt);
  Made made(a);
  ctype_byname<char>* c = made.add(makeOver<ctype_byname<char> >(a, g1));
  c->init_();
  // The narrow codecvt facet is built from the name, not from a handle.
  made.add(new_object<codecvt_byname<char, char, mbstate_t> >(a, name, size_t(0)));
  made.add(makeOver<ctype_byname<wchar_t> >(a, g2));
  const locale::id* ids[] = {&ctype<char>::id, &codecvt<char, char, mbstate_t>::id,
                             &ctype<wchar_t>::id, &codecvt<wchar_t, char, mbstate_t>::id};
  // When g3 is null only three facets were added, so the fourth id goes unused.
  if (g3.get() != nullptr) made.add(makeOver<codecvt_byname<wchar_t, char, mbstate_t> >(a, g3));
  made.install(body, ids);
}

void buildNumericFacets(Locale& body, DuzLocale_numeric* handle, const char* name, char* buf,
                        DuzLocale_name_hint* hint) {
  allocator& a = body.get_allocator();
  // Each numpunct facet owns one use of the handle, hence the second acquisition.
  DuzLocExpGuard<DuzLocale_numeric> g1(handle, releaseNumeric);
  int err = 0;
  DuzLocExpGuard<DuzLocale_numeric> g2(acquireAgain(acquireNumeric, name, buf, hint, &err),
                                       releaseNumeric);
  if (g2.get() == nullptr) locale::throwOnCreationFailure(kImplFile, 309, err, name, "numpunct");
  Made made(a);
  made.add(makeOver<numpunct_byname<char> >(a, g1));
  made.add(makeOver<numpunct_byname<wchar_t> >(a, g2));
  const locale::id* ids[] = {&numpunct<char>::id, &numpunct<wchar_t>::id};
  made.install(body, ids);
}

void buildTimeFacets(Locale& body, DuzLocale_time* handle, const char*, char*,
                     DuzLocale_name_hint*) {
  allocator& a = body.get_allocator();
  // The facets copy the tables, so no use of the handle outlives them.
  DuzLocExpGuard<DuzLocale_time> g(handle, releaseTime);
  Made made(a);
  // All four facets read the same handle. The guard is never emptied, so the handle is released
  // when the function returns or throws.
  made.add(new_object<time_get_byname<char> >(a, handle, a));
  made.add(new_object<time_put_byname<char> >(a, handle, a));
  made.add(new_object<time_get_byname<wchar_t> >(a, handle, a));
  made.add(new_object<time_put_byname<wchar_t> >(a, handle, a));
  const locale::id* ids[] = {&time_get<char>::id, &time_put<char>::id, &time_get<wchar_t>::id,
                             &time_put<wchar_t>::id};
  made.install(body, ids);
}

void buildCollateFacets(Locale& body, DuzLocale_collate* handle, const char* name, char* buf,
                        DuzLocale_name_hint* hint) {
  allocator& a = body.get_allocator();
  DuzLocExpGuard<DuzLocale_collate> g1(handle, releaseCollate);
  int err = 0;
  DuzLocExpGuard<DuzLocale_collate> g2(acquireAgain(acquireCollate, name, buf, hint, &err),
                                       releaseCollate);
  // Error code 4 raises bad_alloc; any other failure leaves g2 empty, and only the narrow facet is
  // built.
  if (g2.get() == nullptr && err == 4) tThrow(bad_alloc(kImplFile, 420, false));
  Made made(a);
  made.add(makeOver<collate_byname<char> >(a, g1, a));
  if (g2.get() != nullptr) made.add(makeOver<collate_byname<wchar_t> >(a, g2, a));
  const locale::id* ids[] = {&collate<char>::id, &collate<wchar_t>::id};
  made.install(body, ids);
}

void buildMonetaryFacets(Locale& body, DuzLocale_monetary* handle, const char* name, char* buf,
                         DuzLocale_name_hint* hint) {
  allocator& a = body.get_allocator();
  // Each of the three extra acquisitions passes its own value from this table to bad_alloc.
  static const int kLines[] = {489, 504, 518};
  DuzLocExpGuard<DuzLocale_monetary> g0(handle, releaseMonetary);
  DuzLocExpGuard<DuzLocale_monetary> g1(nullptr, releaseMonetary);
  DuzLocExpGuard<DuzLocale_monetary> g2(nullptr, releaseMonetary);
  DuzLocExpGuard<DuzLocale_monetary> g3(nullptr, releaseMonetary);
  DuzLocExpGuard<DuzLocale_monetary>* more[] = {&g1, &g2, &g3};
  // got counts the handles held, starting with the one passed in. For example, if the second extra
  // acquisition fails with a code other than 4, got is 2 and only the two char facets are built.
  int got = 1;
  // The loop stops at the first failure, so the held handles are g0 up to some gk with no gap,
  // which the got tests below rely on.
  for (int k = 0; k < 3; ++k) {
    int err = 0;
    DuzLocale_monetary* h = acquireAgain(acquireMonetary, name, buf, hint, &err);
    if (h == nullptr) {
      if (err == 4) tThrow(bad_alloc(kImplFile, kLines[k], false));
      break;
    }
    more[k]->reset(h);
    ++got;
  }
  Made made(a);
  // Facets are added in the same order as ids, so a partial set maps onto its leading ids.
  made.add(makeOver<moneypunct_byname<char, false> >(a, g0));
  if (got > 1) made.add(makeOver<moneypunct_byname<char, true> >(a, g1));
  if (got > 2) made.add(makeOver<moneypunct_byname<wchar_t, false> >(a, g2));
  if (got > 3) made.add(makeOver<moneypunct_byname<wchar_t, true> >(a, g3));
  const locale::id* ids[] = {&moneypunct<char, false>::id, &moneypunct<char, true>::id,
                             &moneypunct<wchar_t, false>::id, &moneypunct<wchar_t, true>::id};
  made.install(body, ids);
}

void buildMessagesFacets(Locale& body, DuzLocale_messages* handle, const char* name, char* buf,
                         DuzLocale_name_hint* hint) {
  allocator& a = body.get_allocator();
  DuzLocExpGuard<DuzLocale_messages> g1(handle, releaseMessages);
  int err = 0;
  DuzLocExpGuard<DuzLocale_messages> g2(acquireAgain(acquireMessages, name, buf, hint, &err),
                                        releaseMessages);
  // Same rule as collate: code 4 raises bad_alloc, and any other failure builds only the narrow
  // facet.
  if (g2.get() == nullptr && err == 4) tThrow(bad_alloc(kImplFile, 583, false));
  Made made(a);
  made.add(makeOver<messages_byname<char> >(a, g1, a));
  if (g2.get() != nullptr) made.add(makeOver<messages_byname<wchar_t> >(a, g2, a));
  const locale::id* ids[] = {&messages<char>::id, &messages<wchar_t>::id};
  made.install(body, ids);
}

}  // namespace impl
}  // namespace duz
