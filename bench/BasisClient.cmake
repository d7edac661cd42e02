# Benchmarks of the BasisClient runtime (paths relative to bench/).
veldra_bench(basis_sync_bench SOURCES BasisClient/sync_bench.cpp LIBS basis)
veldra_bench(basis_trace_bench SOURCES BasisClient/trace_bench.cpp LIBS basis ${CMAKE_DL_LIBS})
veldra_bench(basis_replacement_bench SOURCES BasisClient/replacement_bench.cpp LIBS basis)
veldra_bench(forkgate_bench SOURCES BasisClient/forkgate_bench.cpp LIBS synchronization_platform)
