# Benchmarks of the secure storage (paths relative to bench/).
veldra_bench(securestore_bench SOURCES Interfaces/SecureStore/store_bench.cpp LIBS client_support)
