# Fuzz targets of the certificates over OpenSSL (paths relative to fuzz/);
# OpenSSL itself, linked, is the second reader.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
veldra_fuzz(certificate_fuzz SOURCES Crypto/X509/OpenSSL/certificate_fuzz.cpp LIBS crypto OpenSSL::Crypto)
