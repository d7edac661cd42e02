# Sources of the template library duz: every .cpp under duz/ (paths relative
# to src/), by folder. The checksums and identifiers stand on krn's digests.
target_sources(duz PRIVATE
  duz/adp/impl/string.cpp

  duz/base/impl/guid.cpp
  duz/base/impl/import.cpp
  duz/base/impl/istream.cpp
  duz/base/impl/strstream.cpp
  duz/base/impl/time_base.cpp

  duz/base/impl/zip/bwt_prob.cpp

  duz/base/impl/locale/classic_locale.cpp
  duz/base/impl/locale/codecvt.cpp
  duz/base/impl/locale/collate.cpp
  duz/base/impl/locale/ctype_byname.cpp
  duz/base/impl/locale/glibc_binding.cpp
  duz/base/impl/locale/locale_catalog.cpp
  duz/base/impl/locale/locale_impl.cpp
  duz/base/impl/locale/locale_names.cpp
  duz/base/impl/locale/messages.cpp
  duz/base/impl/locale/money_get.cpp
  duz/base/impl/locale/money_put.cpp
  duz/base/impl/locale/moneypunct.cpp
  duz/base/impl/locale/moneypunct_byname.cpp
  duz/base/impl/locale/named_facets.cpp
  duz/base/impl/locale/numpunct_byname.cpp
  duz/base/impl/locale/time_get.cpp
  duz/base/impl/locale/time_info.cpp
  duz/base/impl/locale/time_init_named.cpp
  duz/base/impl/locale/time_put.cpp

  duz/impl/checksum/crc32.cpp
  duz/impl/checksum/md5.cpp

  duz/impl/allocator.cpp
  duz/impl/bad_alloc.cpp
  duz/impl/basic_ios.cpp
  duz/impl/countedalloc.cpp
  duz/impl/ctype.cpp
  duz/impl/error_category.cpp
  duz/impl/error_code.cpp
  duz/impl/exception.cpp
  duz/impl/exception_report.cpp
  duz/impl/exception_stream.cpp
  duz/impl/float_put.cpp
  duz/impl/float_text.cpp
  duz/impl/fstream.cpp
  duz/impl/hashtable.cpp
  duz/impl/integer_text.cpp
  duz/impl/ios_base.cpp
  duz/impl/locale.cpp
  duz/impl/mem_ref.cpp
  duz/impl/message.cpp
  duz/impl/message_argument.cpp
  duz/impl/num_get.cpp
  duz/impl/num_put.cpp
  duz/impl/numpunct.cpp
  duz/impl/ostream.cpp
  duz/impl/stdexcept.cpp
  duz/impl/stdstream.cpp
  duz/impl/streambuf.cpp
  duz/impl/streambuf_string.cpp
  duz/impl/string.cpp
  duz/impl/string_concat.cpp
  duz/impl/string_output.cpp
  duz/impl/system_error.cpp
  duz/impl/time.cpp
  duz/impl/time_text.cpp
  duz/impl/tree.cpp
  duz/impl/unicode.cpp
  duz/impl/vector.cpp
  duz/impl/wstring.cpp
)
