# 7-bit ASCII conversions (paths relative to src/).
target_sources(krn PRIVATE
  krn/rscp/rscpsca7.cpp
)
