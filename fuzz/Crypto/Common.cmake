# Fuzz targets of the cryptography's common utilities (paths relative to fuzz/).
veldra_fuzz(pem_fuzz SOURCES Crypto/Common/pem_fuzz.cpp LIBS crypto)
