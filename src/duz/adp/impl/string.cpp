// The adaptor strings for both unit types, instantiated completely.
#include "duz/adp/string"

namespace duz_adp {
namespace impl {
const char* const adp_string_file = "duz/adp/string";
}  // namespace impl

template class basic_string<char>;
template class basic_string<wchar_t>;

}  // namespace duz_adp
