// The classic "C" body and the two process-wide handles.
//
// The body has 28 slots (0 and 27 empty) holding the 26 standard facets by
// id (impl::FacetId).
#include <pthread.h>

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

enum { kClassicSlots = locale::id::s_max_ + 1 };
static_assert(uint32_t(kLastFacetId) < uint32_t(kClassicSlots), "a slot for every facet");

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
  slots[kCollateChar] = made.make<collate<char> >();
  slots[kCtypeChar] = made.make<ctype<char> >();
  slots[kCodecvtChar] = made.make<codecvt<char, char, mbstate_t> >();
  slots[kMoneypunctCharIntl] = made.make<moneypunct<char, true> >();
  slots[kMoneypunctChar] = made.make<moneypunct<char, false> >();
  slots[kNumpunctChar] = made.make<numpunct<char> >();
  slots[kMessagesChar] = made.make<messages<char> >(a);
  slots[kMoneyGetChar] = made.make<money_get<char> >(a);
  slots[kMoneyPutChar] = made.make<money_put<char> >(a);
  slots[kNumGetChar] = made.make<num_get<char> >(a);
  slots[kNumPutChar] = made.make<num_put<char> >(a);
  slots[kTimeGetChar] = made.make<time_get<char> >(a);
  slots[kTimePutChar] = made.make<time_put<char> >(a);
  slots[kCollateWchar] = made.make<collate<wchar_t> >();
  slots[kCtypeWchar] = made.make<ctype<wchar_t> >();
  slots[kCodecvtWchar] = made.make<codecvt<wchar_t, char, mbstate_t> >();
  slots[kMoneypunctWcharIntl] = made.make<moneypunct<wchar_t, true> >();
  slots[kMoneypunctWchar] = made.make<moneypunct<wchar_t, false> >();
  slots[kNumpunctWchar] = made.make<numpunct<wchar_t> >();
  slots[kMessagesWchar] = made.make<messages<wchar_t> >(a);
  slots[kMoneyGetWchar] = made.make<money_get<wchar_t> >(a);
  slots[kMoneyPutWchar] = made.make<money_put<wchar_t> >(a);
  slots[kNumGetWchar] = made.make<num_get<wchar_t> >(a);
  slots[kNumPutWchar] = made.make<num_put<wchar_t> >(a);
  slots[kTimeGetWchar] = made.make<time_get<wchar_t> >(a);
  slots[kTimePutWchar] = made.make<time_put<wchar_t> >(a);
  ImplLocaleCreator body(a, newLocale(kClassicSlots, "C", a));
  body.get()->assign_facets(slots, slots + kClassicSlots);
  made.keep();
  Locale* classic = body.release();
  keepLocale(classic);
  return classic;
}

// The classic body and both handles, made together once in static storage
// and never destroyed. Under pthread_once, not a static local's guard: a
// child forked while another thread makes them makes them again, where a
// guard would stay taken in it for good. A static initialiser makes them
// before main (below).
pthread_once_t g_classic_once = PTHREAD_ONCE_INIT;
Locale* g_classic = nullptr;
alignas(locale) unsigned char g_classic_handle[sizeof(locale)];
alignas(locale) unsigned char g_global_handle[sizeof(locale)];

void makeClassic() {
  g_classic = buildClassic();
  const locale* classic = new (static_cast<void*>(g_classic_handle)) locale(Locale::wrap(g_classic));
  new (static_cast<void*>(g_global_handle)) locale(*classic);
}

}  // namespace

Locale* duzGetCLocalePtr() {
  pthread_once(&g_classic_once, makeClassic);
  return g_classic;
}

locale& getClassicLocale() {
  duzGetCLocalePtr();
  return *reinterpret_cast<locale*>(g_classic_handle);
}

locale& getGlobalLocale() {
  duzGetCLocalePtr();
  return *reinterpret_cast<locale*>(g_global_handle);
}

namespace {
// The classic body and both handles exist before any user code runs.
struct StartUp {
  StartUp() { duzGetCLocalePtr(); }
} g_start_up;

// Constructed after the two handles; does nothing.
ios_base::Init g_ios_init;
}  // namespace

}  // namespace impl
}  // namespace duz
