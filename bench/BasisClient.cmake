# Benchmarks of the BasisClient runtime (paths relative to bench/).
veldra_bench(basis_sync_bench SOURCES BasisClient/sync_bench.cpp LIBS basis)
