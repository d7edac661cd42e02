// The three error categories.
#include "duz/error_code"

#include <new>

namespace duz {

error_condition error_category::default_error_condition(int ev) const {
  return error_condition(ev, *this);
}

bool error_category::equivalent(int ev, const error_condition& cond) const {
  return default_error_condition(ev) == cond;
}

bool error_category::equivalent(const error_code& code, int ev) const {
  return &code.category() == this && code.error_no() == ev;
}

namespace {

class GenericErrorCategory : public error_category {
 public:
  const char* name() const override { return "generic"; }
};

class IostreamErrorCategory : public error_category {
 public:
  const char* name() const override { return "iostream"; }
};

class SystemErrorCategory : public GenericErrorCategory {
 public:
  const char* name() const override { return "system"; }
};

// In static storage, never destroyed.
template <class T>
const T* make_in_static_storage() {
  alignas(T) static unsigned char storage[sizeof(T)];
  return new (storage) T;
}

}  // namespace

// Built on first call: error definitions may be made during other units'
// static initialisation, before this unit's. Never destroyed, so codes stay
// usable during exit.
const error_category& generic_category() {
  static const GenericErrorCategory* const GenericObject = make_in_static_storage<GenericErrorCategory>();
  return *GenericObject;
}

const error_category& iostream_category() {
  static const IostreamErrorCategory* const IostreamObject = make_in_static_storage<IostreamErrorCategory>();
  return *IostreamObject;
}

const error_category& system_category() {
  static const SystemErrorCategory* const SystemObject = make_in_static_storage<SystemErrorCategory>();
  return *SystemObject;
}

}  // namespace duz
