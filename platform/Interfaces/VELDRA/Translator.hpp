// What the table stream translator uses of the client library: the
// application's stream descriptors (client interface), the parameter
// record, the stream handle made from the server's stream request and the
// translator base class with its parameter index and column type.
#ifndef PLATFORM_INTERFACES_VELDRA_TRANSLATOR_HPP
#define PLATFORM_INTERFACES_VELDRA_TRANSLATOR_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"

// ---- client interface: MERU table streams ------------------------------------

struct SQLColumnDesc {
  uint8_t inout;
  uint8_t meru_type;
  int16_t dec;
  uint16_t length;
  uint16_t offset;
};

struct SQLMERUTabHandle {
  uint16_t rowSize;
  uint16_t colCount;
  int32_t rowCount;
  int32_t MERUTabId;
  SQLColumnDesc colDesc[256];
};

union SQLStreamParam {
  struct {
    void* nilPointer;
    SQLMERUTabHandle hMERUTab;
  } MERUTab;
  struct {
    void* nilPointer;
    void* hStream;
  } Stream;
};

// Fills buffer (length bytes) with rows: *streamlength bytes, *rows rows.
typedef int (*SQLStreamReadProc)(SQLStreamParam* param, void* buffer, VELDRA_Length length,
                                 VELDRA_Length* streamlength, VELDRA_Length* rows, void* mask);
// Takes rows rows in buffer (length bytes).
typedef int (*SQLStreamWriteProc)(SQLStreamParam* param, void* buffer, VELDRA_Length rows,
                                  VELDRA_Length length, void* mask);

struct SQLStreamDesc {
  SQLStreamReadProc ReadProc;
  SQLStreamWriteProc WriteProc;
  SQLStreamParam* StreamParam;
};

namespace VELDRA {

enum VELDRA_HostType { VELDRA_HOSTTYPE_STREAM = 27 };

// One bound parameter: with m_addrbound, m_data holds the address of a
// pointer to the data.
struct Parameter {
  Parameter() : m_data(nullptr), m_addrbound(false) {}
  void* m_data;
  bool m_addrbound;
};

class MERUStreamHandle {
 public:
  enum { RESET = -2 };
  MERUStreamHandle() : m_merutabid(0), m_masklength(0), m_requestedrows(0), m_translator(nullptr) {
    for (unsigned char& b : m_mask) b = 0;
  }
  int32_t m_merutabid;
  uint32_t m_masklength;
  int32_t m_requestedrows;
  void* m_translator;
  unsigned char m_mask[128];
};

namespace Conversion {

// The base of the parameter translators: the parameter's index and the
// name of its column's SQL type; the stream operations fail here.
class Translator {
 public:
  Translator(int index, const char* sqltypename) : m_index(index), m_sqltypename(sqltypename) {}
  virtual ~Translator() {}

  int getIndex() const { return m_index; }
  const char* getSQLTypeName() const { return m_sqltypename; }

  virtual VELDRA_Retcode translateMERUStreamInput(Communication::Protocol::ParametersPart&, ConnectionItem&,
                                                  const void*, VELDRA_Length*, VELDRA_Length) {
    return VELDRA_NOT_OK;
  }
  virtual unsigned int getAlignedStreamRowSize() const { return 0; }
  virtual VELDRA_Retcode putMERUStream(Communication::Protocol::StreamDataPart&, Parameter&, ConnectionItem&,
                                       MERUStreamHandle&, size_t) {
    return VELDRA_NOT_OK;
  }
  virtual bool isNullPointerForOutputParameterHandled() const { return false; }
  virtual VELDRA_Retcode getMERUStream(Communication::Protocol::StreamDataPart&, Parameter&, ConnectionItem&,
                                       MERUStreamHandle&, int&) {
    return VELDRA_NOT_OK;
  }

 private:
  int m_index;
  const char* m_sqltypename;
};

}  // namespace Conversion
}  // namespace VELDRA

#endif
