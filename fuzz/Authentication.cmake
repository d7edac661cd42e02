# Fuzz targets of the authentication (paths relative to fuzz/); seeds in
# Authentication/corpus/<target>/.
veldra_fuzz(token_codec_fuzz SOURCES Authentication/token_codec_fuzz.cpp LIBS authentication)
veldra_fuzz(gss_method_fuzz SOURCES Authentication/gss_method_fuzz.cpp LIBS authentication)
include(Authentication/GSS.cmake)
veldra_fuzz(password_methods_fuzz SOURCES Authentication/password_methods_fuzz.cpp LIBS authentication)
veldra_fuzz(external_methods_fuzz SOURCES Authentication/external_methods_fuzz.cpp LIBS authentication)
veldra_fuzz(managers_fuzz SOURCES Authentication/managers_fuzz.cpp LIBS authentication)
