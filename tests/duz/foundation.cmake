veldra_test(duz_foundation_tests
  SOURCES duz/placeholder_test.cpp
  LIBS duz_foundation)
