// The statement objects of the client library as the batch stream sees
// them: the parse info of a prepared statement (parameter count, one
// translator per parameter, the statement id on each physical connection),
// the prepared statement with its parameter bindings and write-LOB host,
// and the execution context of one batch (its statement, batch strategy
// and the rows that failed before they reached the server).
//
// Translators and bindings belong to the caller; the statement only points
// at them. Not thread-safe: a statement belongs to the thread executing it.
#ifndef PLATFORM_INTERFACES_VELDRA_STATEMENT_HPP
#define PLATFORM_INTERFACES_VELDRA_STATEMENT_HPP

#include <cstdint>
#include <cstring>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/Translator.hpp"
#include "Interfaces/VELDRA/impl/LOBHost.hpp"
#include "duz/map"
#include "duz/vector"

namespace VELDRA {

// Length indicator values of a binding.
const VELDRA_Length VELDRA_NULL_DATA = -1;
const VELDRA_Length VELDRA_DATA_AT_EXEC = -2;
// -100 - n: data at execute of n bytes.
const VELDRA_Length VELDRA_LEN_DATA_AT_EXEC_OFFSET = -100;

// 8 bytes the server gave a prepared statement; all zero: none.
struct StatementID {
  StatementID() { std::memset(m_id, 0, sizeof m_id); }
  explicit StatementID(const void* id) { std::memcpy(m_id, id, sizeof m_id); }
  bool isValid() const {
    for (unsigned char b : m_id)
      if (b != 0) return true;
    return false;
  }
  unsigned char m_id[8];
};

class ParseInfo {
 public:
  explicit ParseInfo(duz::allocator& allocator) : m_translators(allocator), m_statementids(allocator) {}

  unsigned int getParameterCount() const { return unsigned(m_translators.size()); }
  // 1-based; null beyond the count.
  Conversion::Translator* getTranslator(unsigned int index) const {
    return index >= 1 && index <= m_translators.size() ? m_translators[index - 1] : nullptr;
  }
  void addTranslator(Conversion::Translator* translator) { m_translators.push_back(translator); }
  // The id on the physical connection, or a static all-zero id.
  const StatementID& getStatementID(int clientconnectionid) const;
  void setStatementID(int clientconnectionid, const StatementID& id);
  void forgetStatementID(int clientconnectionid) { m_statementids.erase(clientconnectionid); }
  // No translators and no statement ids.
  void clear() {
    m_translators.clear();
    m_statementids.clear();
  }

 private:
  duz::vector<Conversion::Translator*> m_translators;
  duz::map<int, StatementID> m_statementids;
};

class PreparedStatement : public ConnectionItem, public WriteLOBHost {
 public:
  PreparedStatement(Connection& connection, duz::allocator& allocator);
  ~PreparedStatement() override;

  ParseInfo& getParseInfo() { return m_parseinfo; }
  // The binding of a 1-based parameter index, or a static default binding
  // (all zero, scale 64, terminate flag set) beyond the bindings.
  Parameter& getParameter(unsigned int index) {
    return index >= 1 && index <= m_parameters.size() ? m_parameters[index - 1] : defaultParameter();
  }
  void bindParameter(unsigned int index, const Parameter& parameter);
  // The row size of row-wise binding, 0 for column-wise binding.
  int getBindingType() const { return m_bindingtype; }
  void setBindingType(int rowsize) { m_bindingtype = rowsize; }

  // Prepares the statement again on a physical connection: here the id
  // set by setReprepareID is installed (none: the statement stays
  // unprepared there, VELDRA_OK); setReprepareFailure makes it fail.
  VELDRA_Retcode reprepare(int clientconnectionid, Error& error);
  void setReprepareID(const StatementID& id) { m_reprepareid = id; }
  void setReprepareFailure(bool fail) { m_reprepareFails = fail; }
  int getReprepareCount() const { return m_reprepares; }

  VELDRA_Retcode closeLOB(LOB*) override { return VELDRA_OK; }
  VELDRA_Retcode putData(LOB*, const void*, VELDRA_Length*) override { return VELDRA_NOT_OK; }
  VELDRA_Retcode putData(LOB*, const void*, VELDRA_Length*, VELDRA_StringEncoding) override { return VELDRA_NOT_OK; }

 private:
  static Parameter& defaultParameter();

  ParseInfo m_parseinfo;
  duz::vector<Parameter> m_parameters;
  int m_bindingtype;
  StatementID m_reprepareid;
  bool m_reprepareFails;
  int m_reprepares;
};

class StatementExecutionContext {
 public:
  enum BatchStrategy { NONE = 0, ROUND_ROBIN = 1, HASH_OR_RANGE = 2 };

  StatementExecutionContext(PreparedStatement& statement, BatchStrategy strategy, duz::allocator& allocator);

  Connection& getConnection() const { return *m_statement.getConnection(); }
  PreparedStatement& getPreparedStatement() const { return m_statement; }
  BatchStrategy getBatchStrategy() const { return m_strategy; }

  // Records the error of one row (a copy of its current entries).
  void addErrorRow(int row, const Error& error);
  // Told the row count of each request.
  void updateChunkLength(unsigned int rows) { m_chunklengths.push_back(rows); }

  // What was recorded, for the statement execution code.
  size_t getErrorRowCount() const { return m_errorrows.size(); }
  int getErrorRow(size_t index) const { return m_errorrows[index]; }
  const ErrorDetails& getErrorRowDetails(size_t index) const { return m_errordetails[index]; }
  const duz::vector<unsigned int>& getChunkLengths() const { return m_chunklengths; }

 private:
  PreparedStatement& m_statement;
  BatchStrategy m_strategy;
  duz::vector<int> m_errorrows;
  Error::ErrorDetailsList m_errordetails;
  duz::vector<unsigned int> m_chunklengths;
};

}  // namespace VELDRA

#endif
