# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(string_bench SOURCES duz/string_bench.cpp LIBS duz_text)
