# Tests of the template library duz (paths relative to tests/).
target_sources(duz_tests PRIVATE
  duz/adp/string_test.cpp
  duz/allocator_test.cpp
  duz/auto_object_test.cpp
  duz/auto_ptr_test.cpp
  duz/basic_streams_test.cpp
  duz/bw_encoder_test.cpp
  duz/bwt_prob_test.cpp
  duz/classic_locale_test.cpp
  duz/collate_test.cpp
  duz/concat_test.cpp
  duz/crc32_test.cpp
  duz/ctype_byname_test.cpp
  duz/ctype_test.cpp
  duz/error_code_test.cpp
  duz/exception_report_test.cpp
  duz/exception_test.cpp
  duz/float_text_test.cpp
  duz/fstream_test.cpp
  duz/guid_test.cpp
  duz/hash_map_test.cpp
  duz/hashtable_test.cpp
  duz/import_test.cpp
  duz/integer_text_test.cpp
  duz/ios_base_test.cpp
  duz/istream_test.cpp
  duz/locale_catalog_test.cpp
  duz/locale_named_locale_test.cpp
  duz/locale_named_punct_test.cpp
  duz/locale_named_test.cpp
  duz/locale_test.cpp
  duz/md5_test.cpp
  duz/mem_ref_test.cpp
  duz/message_test.cpp
  duz/messages_test.cpp
  duz/money_get_test.cpp
  duz/money_put_test.cpp
  duz/moneypunct_test.cpp
  duz/num_get_test.cpp
  duz/num_put_float_test.cpp
  duz/num_put_integer_text_test.cpp
  duz/num_put_test.cpp
  duz/numpunct_test.cpp
  duz/range_coder_test.cpp
  duz/once_value_test.cpp
  duz/ostream_test.cpp
  duz/serialize_test.cpp
  duz/sstream_test.cpp
  duz/stdexcept_test.cpp
  duz/streambuf_string_test.cpp
  duz/streambuf_test.cpp
  duz/strstream_test.cpp
  duz/string_ops_test.cpp
  duz/string_output_test.cpp
  duz/string_test.cpp
  duz/template_members_test.cpp
  duz/time_base_test.cpp
  duz/time_get_test.cpp
  duz/time_base_test.cpp
  duz/time_put_test.cpp
  duz/time_test.cpp
  duz/time_text_test.cpp
  duz/tree_test.cpp
  duz/unicode_test.cpp
  duz/vector_test.cpp
  duz/wstring_test.cpp
  # Header-only in the runtime for now; moves with the runtime's own tests.
)

# The library under a host that defines get_duz_import: its own program,
# since the hook is asked once per process.
veldra_test(duz_host_tests THREADS duz)
target_sources(duz_host_tests PRIVATE
  duz/countedalloc_test.cpp
  duz/host_test.cpp
)

# The standard-descriptor streams through pipes: their own program, since it
# replaces write(2) for the whole process.
veldra_test(duz_stdstream_tests THREADS duz)
target_sources(duz_stdstream_tests PRIVATE
  duz/stdstream_test.cpp
)
