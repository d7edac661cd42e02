# Kernel support library: plain functions on glibc alone.
veldra_library(krn
  krn/placeholder_krn.c
)
