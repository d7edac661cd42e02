# The 16-bit character library (paths relative to src/).
target_sources(krn PRIVATE
  i18n/qoru16/u16_str.cpp
  i18n/qoru16/u16_mem.cpp
  i18n/qoru16/u16_cty.cpp
  i18n/qoru16/u16_cty_data.cpp
  i18n/qoru16/u16_put.cpp
  i18n/qoru16/u16_aux.cpp
  i18n/qoru16/u16_OutStr.cpp
  i18n/qoru16/u16_OutCS.cpp
  i18n/qoru16/u16_OutCon.cpp
  i18n/qoru16/u16_FrmOut.cpp
  i18n/qoru16/u16_prnt.cpp
)
