# Thread layer, its synchronisation objects and the per-thread forms of
# glibc's static-result calls (paths relative to src/).
target_sources(krn PRIVATE
  krn/thr/thrxx.cpp
  krn/thr/thrcsuxi.cpp
  krn/thr/thruxi.cpp
)
# glibc's own names for the per-thread forms: linked into the program
# (tracectl) only, never into the client library's objects.
add_library(krn_glibc_names OBJECT krn/thr/thrglibc.cpp)
target_link_libraries(krn_glibc_names PUBLIC krn)
