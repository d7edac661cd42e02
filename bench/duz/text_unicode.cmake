# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(unicode_bench SOURCES duz/unicode_bench.cpp LIBS duz_text)
