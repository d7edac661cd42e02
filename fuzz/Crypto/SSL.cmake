# Fuzz targets of the TLS filter (paths relative to fuzz/): over the test
# doubles of tests/Crypto/SSL/FilterDoubles.h.
veldra_fuzz(tls_filter_fuzz SOURCES Crypto/SSL/tls_filter_fuzz.cpp LIBS crypto)
