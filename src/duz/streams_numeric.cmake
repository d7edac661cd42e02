# Sources of duz_streams (paths relative to src/).
target_sources(duz_streams PRIVATE
  duz/impl/float_put.cpp
  duz/impl/num_put.cpp
  duz/impl/num_get.cpp
)
