# Tests of the token codec, the method contract, the factories and both
# managers, the method token, the GSS methods, and the password and session
# cookie methods (paths relative to tests/). token_model.py writes
# golden_tokens.inc, gss_token_model.py golden_gss_tokens.inc,
# password_model.py golden_password.inc.
target_sources(authentication_tests PRIVATE
  Authentication/Manager/CodecSQL_test.cpp
  Authentication/Manager/Method_test.cpp
  Authentication/Manager/ManagerInitiator_test.cpp
  Authentication/Manager/ManagerAcceptor_test.cpp
  Authentication/Manager/ManagerExchange_test.cpp
  Authentication/Manager/ManagerChecker_test.cpp
  Authentication/Manager/Token_test.cpp
  Authentication/Manager/MethodGSS_test.cpp
  Authentication/Manager/MethodGSSInitiator_test.cpp
  Authentication/Manager/MethodGSSAcceptor_test.cpp
  Authentication/Manager/MethodSpnegoInternal_test.cpp
  Authentication/Manager/KerberosLogon_test.cpp
  Authentication/Manager/MethodSCRAM_test.cpp
  Authentication/Manager/MethodPlain_test.cpp
  Authentication/Manager/MethodSessionCookie_test.cpp
  Authentication/Manager/PasswordExchange_test.cpp
  Authentication/Manager/MethodX509Internal_test.cpp
  Authentication/Manager/MethodExternal_test.cpp
)
