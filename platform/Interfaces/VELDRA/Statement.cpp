/*
 * Keeps a prepared statement's statement ID per client connection, its bound parameters and the
 * outcome of a reprepare, plus an execution context's record of failed rows. bindParameter grows
 * the parameter list with default entries. reprepare counts every call and then either fails with
 * VELDRA_ERR_SQLCMD_NOTPREPARED or installs m_reprepareid for the connection. addErrorRow keeps
 * the rows and their error details in two parallel vectors.
 */
#include "Interfaces/VELDRA/Statement.hpp"

#include "duz/ext/once_value"

namespace VELDRA {

const StatementID& ParseInfo::getStatementID(int clientconnectionid) const {
  // For a connection without an entry, the reference goes to the object from once_object, not into
  // the map.
  const StatementID& none = duz::once_object<StatementID>();
  duz::map<int, StatementID>::const_iterator found = m_statementids.find(clientconnectionid);
  return found != m_statementids.end() ? found->second : none;
}

void ParseInfo::setStatementID(int clientconnectionid, const StatementID& id) {
  m_statementids[clientconnectionid] = id;
}

PreparedStatement::PreparedStatement(Connection& connection, duz::allocator& allocator)
    : LOBHost(allocator),
      ConnectionItem(&connection, connection.runtime(), allocator),
      WriteLOBHost(allocator),
      m_parseinfo(allocator),
      m_parameters(allocator),
      m_bindingtype(0),
      m_reprepareFails(false),
      m_reprepares(0) {}

PreparedStatement::~PreparedStatement() {}

Parameter& PreparedStatement::defaultParameter() {
  // Handed out for reading; reset on every call.
  Parameter& fallback = duz::once_object<Parameter>();
  // Resetting on every call discards whatever a previous caller changed in the shared object.
  fallback = Parameter();
  fallback.m_scale = 64;
  fallback.m_terminate = true;
  return fallback;
}

void PreparedStatement::bindParameter(unsigned int index, const Parameter& parameter) {
  // Indices are 1-based and index 0 is ignored. E.g. index 3 on an empty list appends three
  // default Parameters, and slot 2 then gets the binding.
  if (index == 0) return;
  while (m_parameters.size() < index) m_parameters.push_back(Parameter());
  m_parameters[index - 1] = parameter;
}

VELDRA_Retcode PreparedStatement::reprepare(int clientconnectionid, Error& error) {
  // A failing reprepare is counted too.
  ++m_reprepares;
  if (m_reprepareFails) {
    error.setRuntimeError(*this, VELDRA_ERR_SQLCMD_NOTPREPARED);
    return VELDRA_NOT_OK;
  }
  // An invalid m_reprepareid leaves the connection's ID unchanged, yet the call still returns
  // VELDRA_OK.
  if (m_reprepareid.isValid()) m_parseinfo.setStatementID(clientconnectionid, m_reprepareid);
  return VELDRA_OK;
}

StatementExecutionContext::StatementExecutionContext(PreparedStatement& statement, BatchStrategy strategy,
                                                     duz::allocator& allocator)
    : m_statement(statement),
      m_strategy(strategy),
      m_errorrows(allocator),
      m_errordetails(allocator),
      m_chunklengths(allocator) {}

void StatementExecutionContext::addErrorRow(int row, const Error& error) {
  ErrorDetails details(m_errordetails.get_allocator());
  details.errorcode = error.getErrorCode();
  details.severity = error.getSeverity();
  // strncpy does not terminate a truncated SQL state, so the last byte is set to '\0' explicitly.
  std::strncpy(details.sqlstate, error.getSQLState(), sizeof details.sqlstate - 1);
  details.sqlstate[sizeof details.sqlstate - 1] = '\0';
  details.message = error.getErrorText();
  // Both vectors grow together, so entry i of m_errorrows belongs to entry i of m_errordetails.
  m_errorrows.push_back(row);
  m_errordetails.push_back(details);
}

}  // namespace VELDRA
