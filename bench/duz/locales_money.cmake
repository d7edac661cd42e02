# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(money_bench SOURCES duz/money_bench.cpp LIBS duz_locales)
