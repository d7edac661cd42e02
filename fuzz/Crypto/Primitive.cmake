# Fuzz targets of the cryptography's primitives (paths relative to fuzz/).
veldra_fuzz(base64_fuzz SOURCES Crypto/Primitive/base64_fuzz.cpp LIBS crypto)
