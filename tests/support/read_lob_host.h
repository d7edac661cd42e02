// A read-LOB host for tests and fuzz targets: the operations a concrete
// host of the client library adds (reading data for the application, the
// length, keep-alive, closing) do nothing and succeed, so that what is
// tried is the registry, the lookups and the reply walk of the base. The
// read-LOB objects still registered are destroyed with the host.
#pragma once

#include "Interfaces/VELDRA/impl/LOBHost.hpp"

namespace veldra_test {

class ReadLOBHostDouble : public VELDRA::ReadLOBHost {
 public:
  explicit ReadLOBHostDouble(duz::allocator& a) : LOBHost(a), ReadLOBHost(a) {}
  ~ReadLOBHostDouble() override { clearReadLOBs(); }
  VELDRA_Retcode closeLOB(VELDRA::LOB*) override { return VELDRA_OK; }
  VELDRA_Retcode getData(VELDRA::LOB*, void*, VELDRA_Length*, VELDRA_Length, VELDRA_Length*, bool, bool) override {
    return VELDRA_OK;
  }
  VELDRA_Retcode getData(VELDRA::LOB*, void*, VELDRA_Length*, VELDRA_Length, VELDRA_Length*, void*, VELDRA_Length,
                         VELDRA_Length*, bool, bool) override {
    return VELDRA_OK;
  }
  VELDRA_Length getLength(VELDRA::LOB*) override { return 0; }
  VELDRA_Retcode setKeepAlive(bool, VELDRA::ConnectionItem**, VELDRA::LOB**, bool) override { return VELDRA_OK; }
};

}  // namespace veldra_test
