// What the table stream translator and the batch stream use of the client
// library: the application's stream descriptors (client interface), the
// parameter binding, the stream handle made from the server's stream
// request and the translator base class with its parameter index and
// column type, its row conversion into a parameters part and its LOB
// conversion.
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
typedef int (*SQLStreamReadProc)(SQLStreamParam* param, void* buffer, VELDRA_Length length, VELDRA_Length* streamlength,
                                 VELDRA_Length* rows, void* mask);
// Takes rows rows in buffer (length bytes).
typedef int (*SQLStreamWriteProc)(SQLStreamParam* param, void* buffer, VELDRA_Length rows, VELDRA_Length length,
                                  void* mask);

struct SQLStreamDesc {
  SQLStreamReadProc ReadProc;
  SQLStreamWriteProc WriteProc;
  SQLStreamParam* StreamParam;
};

namespace VELDRA {

enum VELDRA_HostType { VELDRA_HOSTTYPE_STREAM = 27 };

class Error;
class PreparedStatement;

// One bound parameter: with m_addrbound, m_data holds the address of a
// pointer to the data. m_lengthindicator: the row's length or indicator
// (VELDRA_NULL_DATA, VELDRA_NTS, the data-at-execute values -2 and -100 and
// below), null when the binding has none; m_bufferlength: bytes of one
// row's value for column-wise binding.
struct Parameter {
  Parameter()
      : m_data(nullptr),
        m_addrbound(false),
        m_lengthindicator(nullptr),
        m_bufferlength(0),
        m_scale(0),
        m_terminate(false) {}
  void* m_data;
  bool m_addrbound;
  VELDRA_Length* m_lengthindicator;
  VELDRA_Length m_bufferlength;
  int16_t m_scale;
  bool m_terminate;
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

class WriteLOB;

// The base of the parameter translators: the parameter's index and the
// name of its column's SQL type; the stream operations fail here. The
// table stream's operations come in slot order: translateMERUStreamInput,
// getAlignedStreamRowSize, putMERUStream, getMERUStream,
// isNullPointerForOutputParameterHandled, traceReadData (the row
// conversions between are the batch stream's).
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

  // Writes the value of row (0-based) of parameter behind the part's
  // committed data at m_rowOffset and adds its bytes to m_rowOffset;
  // VELDRA_BUFFER_FULL, nothing written, when it does not fit. bindingtype:
  // the row size of row-wise binding, 0 for column-wise binding. A
  // conversion error goes into citem's error.
  virtual VELDRA_Retcode translateInput(Communication::Protocol::ParametersPart&, Parameter&, ConnectionItem&, int, int,
                                        unsigned int) {
    return VELDRA_NOT_OK;
  }
  virtual bool isLOBType() const { return false; }
  // The LOB conversion: a write LOB made in the statement's allocator, or
  // null (bufferfull set when the locator field did not fit, else the
  // reason in error).
  virtual WriteLOB* translateLOBInput(Communication::Protocol::ParametersPart&, Parameter&, PreparedStatement&, Error&,
                                      int, int, bool& bufferfull) {
    bufferfull = false;
    return nullptr;
  }
  virtual VELDRA_Retcode getMERUStream(Communication::Protocol::StreamDataPart&, Parameter&, ConnectionItem&,
                                       MERUStreamHandle&, int&) {
    return VELDRA_NOT_OK;
  }
  virtual bool isNullPointerForOutputParameterHandled() const { return false; }
  // Traces the field of read data that starts at data; nothing here.
  virtual void traceReadData(const unsigned char*, ConnectionItem&) {}

 private:
  int m_index;
  const char* m_sqltypename;
};

}  // namespace Conversion
}  // namespace VELDRA

#endif
