# Blank-padded string fields, part of the kernel library krn (paths relative
# to src/).
target_sources(krn PRIVATE
  flat/qorstr.cpp
)
