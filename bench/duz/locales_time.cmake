# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(time_put_bench SOURCES duz/time_put_bench.cpp LIBS duz_locales)
