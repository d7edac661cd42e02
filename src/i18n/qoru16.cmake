# 16-bit string and memory functions of the character library (paths relative
# to src/).
target_sources(krn PRIVATE
  i18n/qoru16/u16_str.cpp
  i18n/qoru16/u16_mem.cpp
)
