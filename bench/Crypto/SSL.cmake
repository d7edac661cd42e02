# Benchmarks of the TLS filter (paths relative to bench/).
find_package(OpenSSL REQUIRED)
veldra_bench(filter_bench SOURCES Crypto/SSL/filter_bench.cpp LIBS crypto communication_platform OpenSSL::SSL)
