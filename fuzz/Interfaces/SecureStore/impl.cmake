# Fuzz targets of the secure store (paths relative to fuzz/).
veldra_fuzz(securestore_records_fuzz SOURCES Interfaces/SecureStore/impl/securestore_records_fuzz.cpp
            LIBS client_support)
veldra_fuzz(securestore_files_fuzz SOURCES Interfaces/SecureStore/impl/securestore_files_fuzz.cpp
            LIBS client_support)
