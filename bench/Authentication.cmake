# Benchmarks of the authentication (paths relative to bench/).
veldra_bench(authentication_bench SOURCES Authentication/authentication_bench.cpp LIBS authentication)
