# Benchmarks of the checksums and identifiers (paths relative to bench/).
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_library(UUID_LIBRARY uuid REQUIRED)
veldra_bench(duz_ext_bench SOURCES duz/extensions_bench.cpp
             LIBS duz_ext OpenSSL::Crypto ZLIB::ZLIB ${UUID_LIBRARY})
veldra_bench(bwt_bench SOURCES duz/bwt_bench.cpp LIBS duz_ext)
