# Benchmarks of the hash module (paths relative to bench/).
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
veldra_bench(ha_bench SOURCES krn/ha_bench.cpp LIBS krn OpenSSL::Crypto ZLIB::ZLIB)
