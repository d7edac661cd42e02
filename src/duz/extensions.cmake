# Checksums, identifiers and the time types' stream operators.
target_sources(duz_ext PRIVATE
  duz/impl/checksum/crc32.cpp
  duz/impl/checksum/md5.cpp
  duz/base/impl/guid.cpp
  duz/base/impl/zip/bwt_prob.cpp
  duz/base/impl/time_base.cpp
)
