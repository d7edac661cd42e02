// VELDRA::ConnectionItem: the base of every client object of the client
// library that is bound to a connection: its own error object, its
// connection (null for the connection itself until it is made) and its
// runtime item (runtime and allocator).
#ifndef PLATFORM_INTERFACES_VELDRA_CONNECTIONITEM_HPP
#define PLATFORM_INTERFACES_VELDRA_CONNECTIONITEM_HPP

#include "Interfaces/VELDRA/Error.hpp"
#include "Interfaces/VELDRA/RuntimeItem.hpp"

namespace VELDRA {

class Connection;
class GetvalHost;
class PutvalHost;

class ConnectionItem {
 public:
  ConnectionItem(Connection* connection, Runtime& runtime, duz::allocator& allocator);
  virtual ~ConnectionItem();
  ConnectionItem(const ConnectionItem&) = delete;
  ConnectionItem& operator=(const ConnectionItem&) = delete;

  // The LOB hosts of the item; none here.
  virtual GetvalHost* getGetvalHost();
  virtual PutvalHost* getPutvalHost();
  // Called when the connection was made anew; nothing here.
  virtual void onReconnect();

  Error& error() { return m_error; }
  Connection* getConnection() const { return m_connection; }
  const RuntimeItem& runtimeItem() const { return m_runtimeitem; }
  Runtime& runtime() const { return *m_runtimeitem.runtime; }
  duz::allocator& allocator() const { return *m_runtimeitem.allocator; }

 protected:
  Error m_error;
  Connection* m_connection;
  RuntimeItem m_runtimeitem;
};

}  // namespace VELDRA

#endif
