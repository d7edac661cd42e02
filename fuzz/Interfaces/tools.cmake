# Fuzz targets of the console (paths relative to fuzz/).
veldra_fuzz(tracectl_args_fuzz SOURCES Interfaces/tools/tracectl_args_fuzz.cpp LIBS client_support)
veldra_fuzz(history_file_fuzz SOURCES Interfaces/tools/history_file_fuzz.cpp LIBS client_support)
