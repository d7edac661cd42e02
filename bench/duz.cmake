# Benchmarks of the template library (paths relative to bench/); see
# veldra_bench in bench/CMakeLists.txt.
veldra_bench(foundation_bench SOURCES duz/foundation_bench.cpp LIBS duz)
veldra_bench(conversion_bench SOURCES duz/conversion_bench.cpp LIBS duz)
veldra_bench(unicode_bench SOURCES duz/unicode_bench.cpp LIBS duz)
veldra_bench(string_bench SOURCES duz/string_bench.cpp LIBS duz)
veldra_bench(hash_map_bench SOURCES duz/hash_map_bench.cpp LIBS duz)
veldra_bench(tree_bench SOURCES duz/tree_bench.cpp LIBS duz)
veldra_bench(bwt_bench SOURCES duz/bwt_bench.cpp LIBS duz)
veldra_bench(time_bench SOURCES duz/time_bench.cpp LIBS duz)
veldra_bench(num_bench SOURCES duz/num_bench.cpp LIBS duz)
veldra_bench(concat_bench SOURCES duz/concat_bench.cpp LIBS duz)
veldra_bench(fstream_bench SOURCES duz/fstream_bench.cpp LIBS duz)
veldra_bench(money_bench SOURCES duz/money_bench.cpp LIBS duz)
veldra_bench(time_put_bench SOURCES duz/time_put_bench.cpp LIBS duz)

# The checksums and identifiers against OpenSSL, zlib and libuuid.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_library(UUID_LIBRARY uuid REQUIRED)
veldra_bench(checksum_bench SOURCES duz/checksum_bench.cpp
             LIBS duz OpenSSL::Crypto ZLIB::ZLIB ${UUID_LIBRARY})
