# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
