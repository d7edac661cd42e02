# Performance clock (paths relative to src/).
target_sources(krn PRIVATE
  krn/perf/pfclock.cpp
)
