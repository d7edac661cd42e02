# Fuzz targets of the GSS layer (paths relative to fuzz/).
veldra_fuzz(gss_text_fuzz SOURCES Authentication/GSS/gss_text_fuzz.cpp LIBS authentication)
