# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(time_bench SOURCES duz/time_bench.cpp LIBS duz_text)
