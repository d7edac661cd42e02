# Token codec, method contract and factories, client and server managers;
# the method token and the GSS methods (Kerberos 5, SPNEGO); the password
# methods (SCRAMSHA256, SCRAMMD5, plain) and the session cookie method.
target_sources(authentication PRIVATE
  Authentication/Manager/CodecSQL.cpp
  Authentication/Manager/Method.cpp
  Authentication/Manager/ProvidedMechanisms.cpp
  Authentication/Manager/ManagerInitiator.cpp
  Authentication/Manager/ManagerAcceptor.cpp
  Authentication/Manager/ManagerChecker.cpp
  Authentication/Manager/ManagerGenerator.cpp
  Authentication/Manager/Token.cpp
  Authentication/Manager/MethodGSS.cpp
  Authentication/Manager/AbstractMethodGSSInitiator.cpp
  Authentication/Manager/AbstractMethodGSSAcceptor.cpp
  Authentication/Manager/MethodGSSInitiator.cpp
  Authentication/Manager/MethodGSSAcceptor.cpp
  Authentication/Manager/MethodSpnegoInternalInitiator.cpp
  Authentication/Manager/MethodSpnegoInternalAcceptor.cpp
  Authentication/Manager/MethodSupport.cpp
  Authentication/Manager/Random.cpp
  Authentication/Manager/MethodSCRAM.cpp
  Authentication/Manager/MethodSCRAMSHA256.cpp
  Authentication/Manager/MethodSCRAMMD5.cpp
  Authentication/Manager/MethodPlain.cpp
  Authentication/Manager/MethodSessionCookie.cpp
  Authentication/Manager/MethodX509Internal.cpp
  Authentication/Manager/MethodExternal.cpp
  Authentication/Manager/MethodSAML.cpp
  Authentication/Manager/MethodQORLogon.cpp
)
