# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(foundation_bench SOURCES duz/foundation_bench.cpp LIBS duz_foundation)
