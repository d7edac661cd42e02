# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(hash_map_bench SOURCES duz/hash_map_bench.cpp LIBS duz_text)
veldra_bench(tree_bench SOURCES duz/tree_bench.cpp LIBS duz_text)
