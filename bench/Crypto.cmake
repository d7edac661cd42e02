# Benchmarks of the cryptography (paths relative to bench/).
find_package(OpenSSL REQUIRED)
veldra_bench(crypto_bench SOURCES Crypto/crypto_bench.cpp LIBS crypto OpenSSL::Crypto)
veldra_bench(callguard_bench SOURCES Crypto/callguard_bench.cpp LIBS crypto)
