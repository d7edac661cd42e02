# Hash family, hash dispatcher with text encodings, HMAC and PBKDF2.
target_sources(krn PRIVATE
  krn/ha/haxxcrc32.cpp
  krn/ha/haxxmd5.cpp
  krn/ha/haxxsha1.cpp
  krn/ha/haxxsha2.cpp
  krn/ha/haxxsha3.cpp
  krn/ha/haxxsha5.cpp
  krn/ha/haxx.cpp
  krn/ha/haxxenc.cpp
  krn/ha/haxxhmac.cpp
)
