/*
 * Builds a connection item's error object, connection pointer and runtime item; the virtual hooks
 * offer no LOB hosts and do nothing on reconnect.
 */
#include "Interfaces/VELDRA/ConnectionItem.hpp"

namespace VELDRA {

ConnectionItem::ConnectionItem(Connection* connection, Runtime& runtime, duz::allocator& allocator)
    : m_error(allocator), m_connection(connection), m_runtimeitem(runtime, allocator) {}

ConnectionItem::~ConnectionItem() {}

GetvalHost* ConnectionItem::getGetvalHost() { return nullptr; }

PutvalHost* ConnectionItem::getPutvalHost() { return nullptr; }

void ConnectionItem::onReconnect() {}

}  // namespace VELDRA
