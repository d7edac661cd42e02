# Sources of duz_streams (paths relative to src/).
target_sources(duz_streams PRIVATE
  duz/impl/basic_ios.cpp
  duz/impl/ostream.cpp
  duz/impl/istream.cpp
  duz/impl/stdstream.cpp
  duz/impl/exception_report.cpp
  duz/impl/string_output.cpp
  duz/impl/string_concat.cpp
  duz/base/impl/strstream.cpp
  duz/impl/fstream.cpp
)
