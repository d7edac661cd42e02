# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(num_bench SOURCES duz/num_bench.cpp LIBS duz_streams)
