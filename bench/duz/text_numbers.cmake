# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(conversion_bench SOURCES duz/conversion_bench.cpp LIBS duz_text)
