// Result type of the client interface's plain calls.
#ifndef INTERFACES_VELDRA_IMPL_RETCODE_HPP
#define INTERFACES_VELDRA_IMPL_RETCODE_HPP

enum VELDRA_Retcode { VELDRA_OK = 0, VELDRA_NOT_OK = 1, VELDRA_DATA_TRUNC = 2 };

#endif
