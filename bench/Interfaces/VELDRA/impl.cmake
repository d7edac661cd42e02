# Benchmarks of the client support conversions (paths relative to bench/).
veldra_bench(encoded_string_bench SOURCES Interfaces/VELDRA/impl/encoded_string_bench.cpp LIBS client_support)
