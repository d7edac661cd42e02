# Fuzz targets of the client runtime's readers in Interfaces/VELDRA/impl/
# (paths relative to fuzz/; the folder's other targets are in impl.cmake).
veldra_fuzz(client_trace_options_fuzz SOURCES Interfaces/VELDRA/impl/client_trace_options_fuzz.cpp LIBS client_runtime)
veldra_fuzz(read_hostname_fuzz SOURCES Interfaces/VELDRA/impl/read_hostname_fuzz.cpp LIBS client_runtime)
