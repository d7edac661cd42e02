# Fuzz targets of the kernel library (paths relative to fuzz/).
veldra_fuzz(decoders_fuzz SOURCES krn/decoders_fuzz.cpp LIBS krn)
veldra_fuzz(protocol_dump_fuzz SOURCES krn/protocol_dump_fuzz.cpp LIBS krn)
