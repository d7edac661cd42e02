# Fuzz targets of the template library (paths relative to fuzz/).
veldra_fuzz(exception_deserialize_fuzz SOURCES duz/exception_deserialize_fuzz.cpp LIBS duz)
veldra_fuzz(facets_fuzz SOURCES duz/facets_fuzz.cpp LIBS duz)
veldra_fuzz(strtod_fuzz SOURCES duz/strtod_fuzz.cpp LIBS duz)
veldra_fuzz(time_text_fuzz SOURCES duz/time_text_fuzz.cpp LIBS duz)
veldra_fuzz(unicode_roundtrip_fuzz SOURCES duz/unicode_roundtrip_fuzz.cpp LIBS duz)
veldra_fuzz(unicode_utf8_fuzz SOURCES duz/unicode_utf8_fuzz.cpp LIBS duz)

# The Unicode conversions once more without their SSE2 paths, so that the
# portable code stays fuzzed on x86.
add_library(duz_unicode_portable STATIC ${VELDRA_SOURCE_ROOT}/src/duz/impl/unicode.cpp)
target_compile_definitions(duz_unicode_portable PRIVATE DUZ_UNICODE_PORTABLE)
target_link_libraries(duz_unicode_portable PUBLIC duz)
veldra_fuzz(unicode_roundtrip_fuzz_portable SOURCES duz/unicode_roundtrip_fuzz.cpp LIBS duz_unicode_portable
            CORPUS duz/corpus/unicode_roundtrip_fuzz)
veldra_fuzz(unicode_utf8_fuzz_portable SOURCES duz/unicode_utf8_fuzz.cpp LIBS duz_unicode_portable
            CORPUS duz/corpus/unicode_utf8_fuzz)
