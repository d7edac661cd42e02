// The three error categories.
#include "duz/error_code"

#include "duz/ext/once_value"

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

}  // namespace

// Built on first call: error definitions may be made during other units'
// static initialisation, before this unit's. Never destroyed, so codes stay
// usable during exit.
const error_category& generic_category() { return once_object<GenericErrorCategory>(); }

const error_category& iostream_category() { return once_object<IostreamErrorCategory>(); }

const error_category& system_category() { return once_object<SystemErrorCategory>(); }

}  // namespace duz
