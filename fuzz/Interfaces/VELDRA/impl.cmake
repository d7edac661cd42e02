# Fuzz targets of the client interface's support (paths relative to fuzz/).
veldra_fuzz(trace_flags_fuzz SOURCES Interfaces/VELDRA/impl/trace_flags_fuzz.cpp LIBS client_support)
veldra_fuzz(trace_control_file_fuzz SOURCES Interfaces/VELDRA/impl/trace_control_file_fuzz.cpp LIBS client_support)
