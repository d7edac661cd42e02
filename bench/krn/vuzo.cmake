# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
find_package(OpenSSL REQUIRED)
veldra_bench(vuzo_tdes_bench SOURCES krn/vuzo_tdes.cpp LIBS krn OpenSSL::Crypto)
