/*
 * Keeps one process-wide settings object, made on first request through once_value. Every reader
 * and setter works on its fields with relaxed atomic operations, so another thread sees a change
 * on its next call without a lock. Two settings changed one after the other are not seen together
 * as a single step.
 */
#include "Authentication/DefaultConfiguration.hpp"

#include <new>

#include "Authentication/Allocator.hpp"
#include "duz/ext/once_value"

namespace Authentication {

namespace {

// Sets the low METHOD_TYPE_END bits: with 4 types, (1 << 4) - 1 = 15 = 0b1111, so every method is
// on.
constexpr uint32_t ALL_METHODS = (uint32_t(1) << METHOD_TYPE_END) - 1;
// Keeps 1 << METHOD_TYPE_END, and each per-type shift, inside 32 bits.
static_assert(METHOD_TYPE_END < 32, "one bit per method type");

// Guards the shifts below: a negative or too large type would shift out of range.
inline bool isKnown(MethodType type) { return type >= 0 && type < METHOD_TYPE_END; }

}  // namespace

DefaultConfiguration::DefaultConfiguration(duz::allocator& allocator)
    : duz::allocated_refcounted(allocator),
      m_ActiveMethods(ALL_METHODS),
      m_CookieValidityMinutes(DEFAULT_COOKIE_VALIDITY),
      m_UseSessionCookieForKerberos(false) {}

DefaultConfiguration* DefaultConfiguration::makeConfiguration() {
  return new (getAllocator().allocate(sizeof(DefaultConfiguration))) DefaultConfiguration(getAllocator());
}

DefaultConfiguration::Handle DefaultConfiguration::getConfiguration() {
  // Made once; its first reference is never released, so the object
  // outlives every caller and no destructor runs at exit.
  DefaultConfiguration* instance = duz::once_value<DefaultConfiguration*, &makeConfiguration>();
  instance->addReference();
  return Handle(instance);
}

uint32_t DefaultConfiguration::getCookieValidityTime() {
  Handle configuration = getConfiguration();
  // The handle holds a reference for as long as the field is read.
  return __atomic_load_n(&configuration->m_CookieValidityMinutes, __ATOMIC_RELAXED);
}

bool DefaultConfiguration::isAuthenticationMethodActive(MethodType type) const {
  if (!isKnown(type)) return false;
  // Shifts the mask right by type and tests the low bit. With mask 0b1011 and type 2, the shift
  // gives 0b10, whose low bit is 0, so the method is inactive.
  return (__atomic_load_n(&m_ActiveMethods, __ATOMIC_RELAXED) >> type) & 1;
}

bool DefaultConfiguration::getUseSessionCookieForKerberos() const {
  return __atomic_load_n(&m_UseSessionCookieForKerberos, __ATOMIC_RELAXED);
}

void DefaultConfiguration::setAuthenticationMethodActive(MethodType type, bool active) {
  if (!isKnown(type)) return;
  const uint32_t bit = uint32_t(1) << type;
  // fetch_or and fetch_and change one bit in place, so setters for different types on other
  // threads keep each other's bits.
  if (active)
    __atomic_fetch_or(&m_ActiveMethods, bit, __ATOMIC_RELAXED);
  else
    __atomic_fetch_and(&m_ActiveMethods, ~bit, __ATOMIC_RELAXED);
}

void DefaultConfiguration::setCookieValidityTime(uint32_t minutes) {
  __atomic_store_n(&m_CookieValidityMinutes, minutes, __ATOMIC_RELAXED);
}

void DefaultConfiguration::setUseSessionCookieForKerberos(bool use) {
  __atomic_store_n(&m_UseSessionCookieForKerberos, use, __ATOMIC_RELAXED);
}

void DefaultConfiguration::resetToDefaults() {
  // Restores the whole mask in one store rather than switching each type on in turn.
  __atomic_store_n(&m_ActiveMethods, ALL_METHODS, __ATOMIC_RELAXED);
  setCookieValidityTime(DEFAULT_COOKIE_VALIDITY);
  setUseSessionCookieForKerberos(false);
}

}  // namespace Authentication
