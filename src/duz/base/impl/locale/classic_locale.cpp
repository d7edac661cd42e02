// The classic "C" body and the two process-wide handles.
//
// The body has 28 slots (0 and 27 empty) holding the 26 standard facets by
// id.
#include <new>

#include "duz/base/impl/locale/locale_impl.h"
#include "duz/codecvt"
#include "duz/collate"
#include "duz/ctype"
#include "duz/messages"
#include "duz/money_get"
#include "duz/money_put"
#include "duz/moneypunct"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/ios"
#include "duz/numpunct"
#include "duz/time_get"
#include "duz/time_put"

namespace duz {
namespace impl {

namespace {

enum { kClassicSlots = 28 };

Locale* g_classic = nullptr;

// Facets built so far, destroyed and freed in reverse order unless kept.
class FacetBuilder {
 public:
  explicit FacetBuilder(allocator& a) : a_(a), count_(0) {}
  ~FacetBuilder() {
    while (count_ > 0) {
      locale::facet* f = made_[--count_];
      f->~facet();
      a_.deallocate(f);
    }
  }
  template <class F, class... Args>
  F* make(Args&... args) {
    void* mem = a_.allocate(sizeof(F));
    F* f;
    try {
      f = new (mem) F(1, args...);
    } catch (...) {
      a_.deallocate(mem);
      throw;
    }
    made_[count_++] = f;
    return f;
  }
  void keep() { count_ = 0; }

 private:
  allocator& a_;
  locale::facet* made_[kClassicSlots];
  int count_;
};

Locale* buildClassic() {
  allocator& a = Locale::locale_allocator();
  FacetBuilder made(a);
  locale::facet* slots[kClassicSlots] = {};
  slots[1] = made.make<collate<char> >();
  slots[2] = made.make<ctype<char> >();
  slots[3] = made.make<codecvt<char, char, mbstate_t> >();
  slots[4] = made.make<moneypunct<char, true> >();
  slots[5] = made.make<moneypunct<char, false> >();
  slots[6] = made.make<numpunct<char> >();
  slots[7] = made.make<messages<char> >(a);
  slots[8] = made.make<money_get<char> >(a);
  slots[9] = made.make<money_put<char> >(a);
  slots[10] = made.make<num_get<char> >(a);
  slots[11] = made.make<num_put<char> >(a);
  slots[12] = made.make<time_get<char> >(a);
  slots[13] = made.make<time_put<char> >(a);
  slots[14] = made.make<collate<wchar_t> >();
  slots[15] = made.make<ctype<wchar_t> >();
  slots[16] = made.make<codecvt<wchar_t, char, mbstate_t> >();
  slots[17] = made.make<moneypunct<wchar_t, true> >();
  slots[18] = made.make<moneypunct<wchar_t, false> >();
  slots[19] = made.make<numpunct<wchar_t> >();
  slots[20] = made.make<messages<wchar_t> >(a);
  slots[21] = made.make<money_get<wchar_t> >(a);
  slots[22] = made.make<money_put<wchar_t> >(a);
  slots[23] = made.make<num_get<wchar_t> >(a);
  slots[24] = made.make<num_put<wchar_t> >(a);
  slots[25] = made.make<time_get<wchar_t> >(a);
  slots[26] = made.make<time_put<wchar_t> >(a);
  ImplLocaleCreator body(a, newLocale(kClassicSlots, "C", a));
  body.get()->assign_facets(slots, slots + kClassicSlots);
  made.keep();
  Locale* classic = body.release();
  keepLocale(classic);
  return classic;
}

}  // namespace

Locale* duzGetCLocalePtr() {
  if (g_classic == nullptr) g_classic = buildClassic();
  return g_classic;
}

}  // namespace impl

namespace impl {

// Handles are made under the run time's one-time initialisation; their
// destructors do nothing.
locale& getClassicLocale() {
  static locale handle = Locale::wrap(duzGetCLocalePtr());
  return handle;
}

locale& getGlobalLocale() {
  static locale handle = getClassicLocale();
  return handle;
}

namespace {
// Both handles, and the classic body, exist before any user code runs.
struct StartUp {
  StartUp() {
    getClassicLocale();
    getGlobalLocale();
  }
} g_start_up;

// Constructed after the two handles; does nothing.
ios_base::Init g_ios_init;
}  // namespace

}  // namespace impl
}  // namespace duz
