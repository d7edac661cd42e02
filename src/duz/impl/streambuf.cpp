// The two stream buffer bases the library instantiates.
#include "duz/streambuf"

namespace duz {

template class basic_streambuf<char>;
template class basic_streambuf<wchar_t>;

}  // namespace duz
