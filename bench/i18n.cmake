# Benchmarks of the 16-bit character library (paths relative to bench/); see
# veldra_bench in bench/CMakeLists.txt.
veldra_bench(u16_bench SOURCES i18n/u16_bench.cpp LIBS krn)
