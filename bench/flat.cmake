# Benchmarks of the locks a fork's own handlers hold (paths relative to
# bench/).
veldra_bench(forkhold_bench SOURCES flat/forkhold_bench.cpp LIBS duz krn)
