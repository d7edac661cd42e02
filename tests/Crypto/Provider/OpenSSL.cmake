# Tests of the OpenSSL binding and provider (paths relative to tests/).
target_sources(crypto_tests PRIVATE
  Crypto/Provider/OpenSSL/OpenSSL_test.cpp
  Crypto/Provider/OpenSSL/OpenSSLProvider_test.cpp
  Crypto/Provider/OpenSSL/StoreFile_test.cpp
)

# Two stand-in TLS libraries made from the binding's own function list:
# "missing" exports the names of a current library except EVP_sha1; "legacy"
# exports the names of a library before 1.1.0, without TLS_method. Both are
# built for the architecture of the tests and opened by path.
file(STRINGS ${VELDRA_SOURCE_ROOT}/src/Crypto/Provider/OpenSSL/Functions.def _ossl_entries REGEX "^F\\(")
set(_ossl_current "")
set(_ossl_legacy "")
foreach(_entry IN LISTS _ossl_entries)
  if(NOT _entry MATCHES "^F\\([A-Z]+, ([A-Z]+),.*\"([A-Za-z0-9_]+)\", \"([A-Za-z0-9_]*)\"\\)$")
    message(FATAL_ERROR "unreadable function entry: ${_entry}")
  endif()
  set(_kind ${CMAKE_MATCH_1})
  set(_first ${CMAKE_MATCH_2})
  set(_second "${CMAKE_MATCH_3}")
  if(NOT _kind STREQUAL "LEGACY")
    list(APPEND _ossl_current ${_first})
  endif()
  if(NOT _kind STREQUAL "MODERN")
    if("${_second}" STREQUAL "")
      list(APPEND _ossl_legacy ${_first})
    else()
      list(APPEND _ossl_legacy ${_second})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _ossl_current)
list(REMOVE_DUPLICATES _ossl_legacy)
list(REMOVE_ITEM _ossl_current EVP_sha1)
# Given real bodies in fake_libssl.cpp.
set(_ossl_special OpenSSL_version_num OpenSSL_version SSLeay_version CRYPTO_num_locks CRYPTO_set_locking_callback
    CRYPTO_set_id_callback)
list(REMOVE_ITEM _ossl_current ${_ossl_special})
list(REMOVE_ITEM _ossl_legacy ${_ossl_special})

function(veldra_fake_libssl name variant)
  set(_text "// Generated from the binding's function list: empty entry points.\n")
  foreach(_fn IN LISTS ARGN)
    string(APPEND _text "extern \"C\" void ${_fn}() {}\n")
  endforeach()
  set(_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_stubs.cpp)
  file(GENERATE OUTPUT ${_source} CONTENT "${_text}")
  add_library(${name} SHARED ${VELDRA_SOURCE_ROOT}/tests/Crypto/Provider/OpenSSL/fake_libssl.cpp ${_source})
  target_compile_definitions(${name} PRIVATE FAKE_LIBSSL_${variant})
  add_dependencies(crypto_tests ${name})
endfunction()
veldra_fake_libssl(veldra_fake_ssl_missing CURRENT ${_ossl_current})
veldra_fake_libssl(veldra_fake_ssl_legacy LEGACY ${_ossl_legacy})
target_compile_definitions(crypto_tests PRIVATE
  FAKE_LIBSSL_MISSING="$<TARGET_FILE:veldra_fake_ssl_missing>"
  FAKE_LIBSSL_LEGACY="$<TARGET_FILE:veldra_fake_ssl_legacy>")

# A host program that uses OpenSSL itself (linked to it, as a host of the
# client library may be) around the client library, run by the binding's
# tests.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
add_executable(crypto_host_program
  ${VELDRA_SOURCE_ROOT}/tests/Crypto/Provider/OpenSSL/host_program.cpp
  ${VELDRA_SOURCE_ROOT}/tests/Crypto/Provider/OpenSSL/host_client.cpp)
target_include_directories(crypto_host_program PRIVATE ${VELDRA_SOURCE_ROOT}/tests)
target_link_libraries(crypto_host_program PRIVATE crypto OpenSSL::Crypto)
add_dependencies(crypto_tests crypto_host_program)
target_compile_definitions(crypto_tests PRIVATE CRYPTO_HOST_PROGRAM="$<TARGET_FILE:crypto_host_program>")
