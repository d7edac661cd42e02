# Fuzz targets of the ODBC data-source files (paths relative to fuzz/).
veldra_fuzz(dsn_parse_fuzz SOURCES Interfaces/ODBC/impl/dsn_parse_fuzz.cpp LIBS client_runtime)
veldra_fuzz(dsn_store_fuzz SOURCES Interfaces/ODBC/impl/dsn_store_fuzz.cpp LIBS client_runtime)
