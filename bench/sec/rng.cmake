# Benchmarks of the random generator (paths relative to bench/).
veldra_bench(rng_bench SOURCES sec/rng_bench.cpp LIBS krn)
