# Stand-in of the maker's crypto library "libqorcrypto.so" over OpenSSL's
# libcrypto (paths relative to platform/). A module: loaded with dlopen,
# never linked. Its exports carry the version node of qorcrypto.map, and
# its own calls bind to itself (-Bsymbolic), so neither side's SSL_*/BIO_*
# names reach the other.
#
# Besides the library, test builds of it in variants/<name>/:
#   wrong-version      printable version without the "LockwellCore" prefix
#   missing-function   SsfDigest not exported
#   no-properties      no qorcr_{set,get}_property_{int,string}
#   fips               the FIPS 140-2 kernel reported on
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

set(LOCKWELLCORE_SOURCES
  LockwellCore/Library.cpp
  LockwellCore/Certificates.cpp
  LockwellCore/Pse.cpp
  LockwellCore/Signatures.cpp
  LockwellCore/Validation.cpp
  LockwellCore/Cipher.cpp
  LockwellCore/Tls.cpp
  LockwellCore/Unsupported.cpp
)
set(LOCKWELLCORE_MAP ${CMAKE_CURRENT_SOURCE_DIR}/LockwellCore/qorcrypto.map)

function(lockwellcore_library target directory)
  add_library(${target} MODULE ${LOCKWELLCORE_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME qorcrypto
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${LOCKWELLCORE_MAP})
  target_include_directories(${target} PRIVATE ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${LOCKWELLCORE_MAP} -Wl,-Bsymbolic -Wl,-soname,libqorcrypto.so)
  # clang leaves the sanitizer and coverage runtimes to the program that
  # loads the module, so their symbols are undefined here by design.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VELDRA_SANITIZE OR VELDRA_FUZZ OR VELDRA_TSAN)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

set(LOCKWELLCORE_DIR ${CMAKE_BINARY_DIR}/platform/LockwellCore)
lockwellcore_library(qorcrypto ${LOCKWELLCORE_DIR})
lockwellcore_library(qorcrypto_wrong_version ${LOCKWELLCORE_DIR}/variants/wrong-version LWL_VARIANT_WRONG_VERSION)
lockwellcore_library(qorcrypto_missing_function ${LOCKWELLCORE_DIR}/variants/missing-function
                     LWL_VARIANT_MISSING_FUNCTION)
lockwellcore_library(qorcrypto_no_properties ${LOCKWELLCORE_DIR}/variants/no-properties LWL_VARIANT_NO_PROPERTIES)
lockwellcore_library(qorcrypto_fips ${LOCKWELLCORE_DIR}/variants/fips LWL_VARIANT_FIPS)
set(LOCKWELLCORE_DIR ${LOCKWELLCORE_DIR} PARENT_SCOPE)
