# Benchmarks of the developer trace (paths relative to bench/).
veldra_bench(dptrc_bench SOURCES krn/dptrc_bench.cpp LIBS krn)
