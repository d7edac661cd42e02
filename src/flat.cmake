# Blank-padded string fields, continuous local time and the C library's
# locking calls, part of the kernel library krn (paths relative to src/).
target_sources(krn PRIVATE
  flat/qorstr.cpp
  flat/contloct.cpp
  flat/atfork.cpp
  flat/clibtime.cpp
  flat/clibuser.cpp
  flat/nlsui1.cpp
  flat/nlsui1_trace.cpp
  flat/nlsui1_sys.cpp
  flat/nlsui1_env.cpp
  flat/nlsui5.cpp
)
