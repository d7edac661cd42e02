# Random generator (paths relative to src/).
target_sources(krn PRIVATE
  sec/rng/rngxx.cpp
  sec/rng/rngxxi.cpp
  sec/rng/rngxxtim.cpp
)
