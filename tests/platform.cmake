# Tests of the stand-ins under platform/ that no subsystem's tests cover
# (paths relative to tests/).
veldra_test(platform_tests THREADS synchronization_platform)
target_sources(platform_tests PRIVATE
  platform/Synchronization/LockScopes_test.cpp
)
target_sources(platform_tests PRIVATE
  platform/Communication/Raw/Socket_test.cpp
  platform/Network/SimpleClientSocket_test.cpp
)
target_link_libraries(platform_tests PRIVATE communication_platform)
target_sources(platform_tests PRIVATE
  platform/Crypto/Primitive/RNG_test.cpp
  platform/Authentication/Catalog/MemoryCatalogInfo_test.cpp
)
target_link_libraries(platform_tests PRIVATE crypto_rng_platform authentication_catalog_platform)
# The server's stand-ins under a fork.
target_sources(platform_tests PRIVATE platform/ServerStandInsFork_test.cpp)
target_link_libraries(platform_tests PRIVATE authentication_saml_platform authentication_qorlogon_platform
                      crypto_certadm_platform)
