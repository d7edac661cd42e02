# Token codec, method contract and factories, client and server managers.
target_sources(authentication PRIVATE
  Authentication/Manager/CodecSQL.cpp
  Authentication/Manager/Method.cpp
  Authentication/Manager/ProvidedMechanisms.cpp
  Authentication/Manager/ManagerInitiator.cpp
  Authentication/Manager/ManagerAcceptor.cpp
)
