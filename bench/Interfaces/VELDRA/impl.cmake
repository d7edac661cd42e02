# Benchmarks of the client support conversions (paths relative to bench/).
veldra_bench(encoded_string_bench SOURCES Interfaces/VELDRA/impl/encoded_string_bench.cpp LIBS client_support)
# The client runtime's trace checks, counter and mutex against their floors.
veldra_bench(client_runtime_bench SOURCES Interfaces/VELDRA/impl/client_runtime_bench.cpp LIBS client_runtime)
# The fetch chunk's row walk against precomputed offsets, setRow backwards
# with and without the sparse row index, the batch stream's rows against
# a memcpy of their bytes.
veldra_bench(result_data_bench SOURCES Interfaces/VELDRA/impl/result_data_bench.cpp LIBS client_runtime)
