# Fuzz targets of the client interface's string conversions (paths relative
# to fuzz/).
veldra_fuzz(string_conversion_fuzz SOURCES Interfaces/VELDRA/impl/support/string_conversion_fuzz.cpp
            LIBS client_support)
