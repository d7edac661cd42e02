// Result type of the client interface's plain calls.
#ifndef INTERFACES_VELDRA_IMPL_RETCODE_HPP
#define INTERFACES_VELDRA_IMPL_RETCODE_HPP

enum VELDRA_Retcode {
  VELDRA_OK = 0,
  VELDRA_NOT_OK = 1,
  VELDRA_DATA_TRUNC = 2,
  VELDRA_OVERFLOW = 3,
  VELDRA_SUCCESS_WITH_INFO = 4,
  VELDRA_BUFFER_FULL = 5,
  VELDRA_NEED_DATA = 99,
  VELDRA_NO_DATA_FOUND = 100,
  VELDRA_INVALID_OBJECT = -10909
};

// The code's name as the traces write it; null for a value without one.
inline const char* VELDRA_RetcodeName(VELDRA_Retcode code) {
  switch (code) {
    case VELDRA_OK: return "VELDRA_OK";
    case VELDRA_NOT_OK: return "VELDRA_NOT_OK";
    case VELDRA_DATA_TRUNC: return "VELDRA_DATA_TRUNC";
    case VELDRA_OVERFLOW: return "VELDRA_OVERFLOW";
    case VELDRA_SUCCESS_WITH_INFO: return "VELDRA_SUCCESS_WITH_INFO";
    case VELDRA_BUFFER_FULL: return "VELDRA_BUFFER_FULL";
    case VELDRA_NEED_DATA: return "VELDRA_NEED_DATA";
    case VELDRA_NO_DATA_FOUND: return "VELDRA_NO_DATA_FOUND";
    case VELDRA_INVALID_OBJECT: return "VELDRA_INVALID_OBJECT";
  }
  return nullptr;
}

#endif
