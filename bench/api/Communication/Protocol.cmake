# Benchmarks of the wire protocol (paths relative to bench/).
veldra_bench(protocol_bench SOURCES api/Communication/Protocol/protocol_bench.cpp LIBS client_runtime)
