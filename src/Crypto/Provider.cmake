# The crypto provider abstraction, and the guard of the crypto libraries'
# calls against fork() and the process's end.
target_sources(crypto PRIVATE
  Crypto/Provider/CallGuard.cpp
  Crypto/Provider/Provider.cpp
)
