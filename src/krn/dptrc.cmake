# Developer trace and hex dumps (paths relative to src/).
target_sources(krn PRIVATE
  krn/dptrc/dptrcadm.cpp
  krn/dptrc/dptrcout.cpp
  krn/dptrc/dptrcfil.cpp
  krn/dptrc/qorxxpr.cpp
)
