# Fuzz targets of the kernel library's 16-bit character conversions (paths
# relative to fuzz/).
veldra_fuzz(u16_utf8_fuzz SOURCES flat/u16_utf8_fuzz.cpp LIBS krn)
