// The GSS mechanisms the GSS library provides, as the order of offer needs
// them: whether Kerberos 5 is among them decides whether GSS is offered.
// The answer comes from the GSS manager through askGSSManager, the one
// function that connects this layer to it.
#ifndef AUTHENTICATION_MANAGER_PROVIDEDMECHANISMS_HPP
#define AUTHENTICATION_MANAGER_PROVIDEDMECHANISMS_HPP

#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace Authentication {
namespace ProvidedMechanisms {

// Dotted-decimal texts of the mechanisms ("1.2.840.113554.1.2.2").
typedef duz::vector<duz::string> Set;
typedef duz::smart_ptr<Set> SetPtr;

constexpr const char* KERBEROS_5 = "1.2.840.113554.1.2.2";

// What the GSS manager reports (GSS::providedMechanisms), as dotted texts in
// allocator; an empty pointer when it has no GSS provider.
SetPtr askGSSManager(duz::allocator& allocator);

// askGSSManager, or the source a test installed.
SetPtr get(duz::allocator& allocator);
// True when set holds Kerberos 5.
bool containsKerberos5(const Set& set);

// Test seam: answers in place of the GSS manager until reset with null;
// returns the source it replaced.
typedef SetPtr (*Source)(duz::allocator& allocator);
Source setSource(Source source);

}  // namespace ProvidedMechanisms
}  // namespace Authentication

#endif
