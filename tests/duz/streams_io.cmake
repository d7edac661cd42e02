# Tests of duz_streams (paths relative to tests/).
target_sources(duz_streams_tests PRIVATE
  duz/sstream_test.cpp
  duz/ostream_test.cpp
  duz/istream_test.cpp
  duz/basic_streams_test.cpp
  duz/strstream_test.cpp
  duz/fstream_test.cpp
  duz/exception_report_test.cpp
  duz/serialize_test.cpp
  duz/string_output_test.cpp
  duz/concat_test.cpp
)

# The standard-descriptor streams through pipes: their own program, since it
# replaces write(2) for the whole process.
veldra_test(duz_stdstream_tests duz_streams)
target_sources(duz_stdstream_tests PRIVATE
  duz/stdstream_test.cpp
)
