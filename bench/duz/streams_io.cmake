# Benchmarks (paths relative to bench/); see veldra_bench in bench/CMakeLists.txt.
veldra_bench(concat_bench SOURCES duz/concat_bench.cpp LIBS duz_streams)
veldra_bench(fstream_bench SOURCES duz/fstream_bench.cpp LIBS duz_streams)
